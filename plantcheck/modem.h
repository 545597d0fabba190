// The modem's AT-command channels: one command, its answer lines, then "OK" or "ERROR".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <chrono>

enum ModemFamily { MODEM_W, MODEM_LTE };

constexpr int MODEM_MAX_SIMS = 2;
constexpr int AT_DEFAULT_TIMEOUT_SECONDS = 5;
constexpr size_t AT_LINE_BUFFER_SIZE = 2048;

// From the property "persist.modem.l.enable".
ModemFamily modem_family();
// The device of a SIM's AT channel (0 or 1), or of the call channel.
const char *modem_sim_channel_path(ModemFamily family, int sim);
const char *modem_call_channel_path(ModemFamily family);

// Sends one command and collects the answer lines, each without its line end, into answer (which
// may be null), always terminated. Answers the number of bytes collected once a line "OK" arrived;
// -1 for "ERROR" or a modem error report, a full answer buffer, a closed channel or a time-out,
// which covers the whole exchange (5 seconds when 0 or less). A negative fd means the SIM 1
// channel. What the channel held before the command is thrown away. From any thread; one exchange
// at a time per channel.
int modem_send_at(int fd, const char *command, char *answer, size_t size, int timeout_seconds);
// The same, for the call channel, and without the SIM 1 fallback.
int tel_send_at(int fd, const char *command, char *answer, size_t size, int timeout_seconds);

// The answer lines of one channel. A line longer than the buffer is dropped whole.
struct AtReader {
    char text[AT_LINE_BUFFER_SIZE + 1];
    size_t start;  // of the bytes not yet taken
    size_t length; // of the bytes held
    bool skipping; // the rest of an overlong line
};

void at_reader_reset(AtReader *reader);
// Takes as many bytes as there is room for and answers how many.
size_t at_reader_append(AtReader *reader, const char *bytes, size_t count);
// The next complete line, zero-terminated and without its line end, or null. It stays valid
// until the reader is given more bytes.
char *at_take_line(AtReader *reader);
using AtClock = std::chrono::steady_clock;
// Reads from fd until a line is complete; null on a read error, the end of the stream or once the
// deadline has passed.
char *at_read_line(AtReader *reader, int fd, AtClock::time_point deadline);

// The end of the first complete line of text: its first "\r" or "\n", or the end of the modem's
// input prompt "> "; null when the text ends first.
const char *at_line_end(const char *text);

enum AtFinal { AT_NOT_FINAL, AT_FINAL_OK, AT_FINAL_ERROR };
// Only whole lines end an exchange: "OK", "ERROR", "+CME ERROR: ..." and "+CMS ERROR: ...".
AtFinal at_final_result(const char *line);

// Token helpers over a zero-terminated answer, which they cut up in place. Each answers 0, or -1
// when there is nothing to take.
// Moves the cursor behind the first ":", or clears it.
int at_skip_prefix(char **cursor);
// Skips blanks and takes a quoted token (the cursor then moves behind the next ",") or the text
// up to the next ",".
int at_next_token(char **cursor, char **token);
// The next token as a decimal number.
int at_next_int(char **cursor, int *value);

// The position of the first occurrence of pattern in text, or null.
const char *find_substring(const char *text, const char *pattern);
// Copies text into out (size bytes, always terminated, cut short when it does not fit) with every
// occurrence of pattern replaced. Answers the number of replacements.
int replace_substrings(char *out, size_t size, const char *text, const char *pattern, const char *replacement);

// What the initialisation collected; empty until then. Each copies into out (size bytes, terminated).
void get_modem_version(char *out, size_t size);
// Calibration text 0, 1 or 2, each ending with "BIT".
void get_cali_info(int index, char *out, size_t size);
void get_modem_imei(int sim, char *out, size_t size);

// The SIM count the properties give, and the channel of SIM 0 or 1 (-1 while closed).
int modem_sim_count();
int modem_sim_channel(int sim);
bool modem_is_ready();

// Serialises the initialisation and the start of the telephone test.
void modem_lock();
void modem_unlock();

// The initialisation thread: opens the SIM channels, collects the texts above and marks the modem
// ready. Returns without it when the SIM count is not 1 or 2 or a command fails.
void *modem_init_func(void *);
