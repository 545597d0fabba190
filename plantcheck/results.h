// The two result files and their images in memory.
#pragma once

#include <stdint.h>

#define RESULT_FOLDER "/productinfo"
#define PHONE_RESULT_FILE RESULT_FOLDER "/wholephonetest.txt"
#define PCBA_RESULT_FILE RESULT_FOLDER "/PCBAtest.txt"

enum TestResult { RESULT_NOT_TESTED, RESULT_PASS, RESULT_FAIL, RESULT_NOT_SUPPORTED };

// Suggested tests use the whole-phone image.
enum TestMode { MODE_PHONE, MODE_PCBA, MODE_SUGGESTED };

struct ResultEntry {
    uint8_t kind; // 1 in the PCBA file, 0 in the whole-phone file
    uint8_t id;
    uint8_t enabled;
    uint8_t result;
};

constexpr int RESULT_ENTRIES = 64;
// No case: its result, the file's last byte, is the overall verdict.
constexpr int VERDICT_ENTRY = RESULT_ENTRIES - 1;

struct ResultFile {
    ResultEntry entries[RESULT_ENTRIES];
};

static_assert(sizeof(ResultFile) == 256);

void set_test_mode(TestMode mode);

// The case's entry in the image of the current mode; null for an id outside 0..62. Read it only
// while no test is running.
const ResultEntry *get_result_entry(int id);

// Stores a pass or a fail, nothing else, in the image of the current mode; for the telephone and
// OTG cases in the PCBA image too. From any thread.
void save_test_result(int id, int result);

const char *result_word(int result);

// Creates the files that do not exist, from the configuration.
void test_result_mkdir();

// Loads each file on its own. A missing file is made afresh; in a damaged one only the entries
// that do not belong there start afresh. The enabled flags come from the configuration, also for a
// file made before it; the results are kept.
void read_bin();

// Recomputes the verdict of one of the two files and writes it. Answers 0, or -1 when the file
// keeps its old content; the results then stay in memory for the next write.
int write_bin(const char *path);

// Writes the files that the current mode stores into.
void write_mode_results();
