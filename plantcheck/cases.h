// The test cases and the tables that the menus and the automatic runs are made from.
#pragma once

// The ids are positions in the configuration file and in the result files.
enum CaseId {
    CASE_LCD = 0,
    CASE_TOUCH_PANEL = 1,
    CASE_MULTITOUCH = 2,
    CASE_KEYS = 3,
    CASE_VIBRATOR = 4,
    CASE_BACKLIGHT = 5,
    CASE_FRONT_CAMERA = 6,
    CASE_BACK_CAMERA = 7,
    CASE_FLASH = 8,
    CASE_MAIN_LOOP = 9,
    CASE_AUXILIARY_LOOP = 10,
    CASE_RECEIVER = 12,
    CASE_HEADSET = 13,
    CASE_SD_CARD = 14,
    CASE_SIM = 15,
    CASE_CHARGE = 16,
    CASE_FM = 18,
    CASE_BLUETOOTH = 21,
    CASE_WIFI = 22,
    CASE_GPS = 23,
    CASE_RTC = 24,
    CASE_OTG = 25,
    CASE_TELEPHONE = 26,
    CASE_LIGHT_SENSOR = 35,
    CASE_ACCELERATION = 38,
    CASE_LED = 44,
    CASE_EMMC = 45,
};

struct TestCase {
    int id;
    const char *title; // begins with a mark and a blank
    int (*run)();
};

constexpr int MAX_LIST_CASES = 25;

struct CaseList {
    TestCase rows[MAX_LIST_CASES];
    int count;

    constexpr const TestCase *begin() const { return rows; }
    constexpr const TestCase *end() const { return rows + count; }
};

// The first two differ only in the case that enables the shared vibrator and backlight test.
extern const CaseList kAutomaticCases;
extern const CaseList kSingleCases;
// One row per verdict, so a test that gives two has two.
extern const CaseList kResultRows;
extern const CaseList kSuggestedCases;
extern const CaseList kBackgroundCases;
// These two do not use their ids.
extern const CaseList kInformationRows;
extern const CaseList kRootRows;

// The rows that the configuration enables. A bare board has no display to test.
CaseList enabled_cases(const CaseList &table, bool bare_board);

// Null when the table has no such row.
const TestCase *find_case(const CaseList &table, int id);

// The menu title of a test or information screen.
const char *title_of(int (*run)());
