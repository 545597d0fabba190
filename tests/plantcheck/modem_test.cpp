#include "plantcheck/modem.h"

#include <fcntl.h>

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/device.h"
#include "sim/factory/modem.h"
#include "sim/temp_root.h"
#include "tests/support/log_capture.h"

using testing::ElementsAre;

namespace
{
constexpr char kSim1[] = "/dev/stty_w1", kSim2[] = "/dev/stty_w4";

std::vector<std::string> all_lines(AtReader *reader)
{
    std::vector<std::string> lines;
    while (const char *line = at_take_line(reader))
        lines.push_back(line);
    return lines;
}

struct Channel : testing::Test {
    Channel() : fd(device_open(kSim1, O_RDWR | O_NOCTTY | O_NONBLOCK)), other(device_open(kSim2, O_RDWR))
    {
        EXPECT_GE(fd, 0);
        EXPECT_GE(other, 0);
    }
    ~Channel() override
    {
        device_close(fd);
        device_close(other);
    }

    // The answer, or "-1" when the exchange failed.
    std::string ask(const std::string &command, size_t size = 256, int timeout = 0)
    {
        std::vector<char> answer(size, 'x');
        const int length = modem_send_at(fd, command.c_str(), answer.data(), size, timeout);
        if (length < 0) {
            EXPECT_NE(std::find(answer.begin(), answer.end(), '\0'), answer.end()) << "not terminated";
            return "-1";
        }
        EXPECT_EQ(strlen(answer.data()), size_t(length));
        return answer.data();
    }

    sim::TempRoot root;
    LogCapture log;
    sim::AtModem modem{std::vector<std::string>{kSim1, kSim2}};
    int fd, other;
};

TEST_F(Channel, AnswersEndOnAWholeOkOrErrorLine)
{
    sim::AtReply split = sim::at_ok({"+CGMR: one", "two"});
    split.piece = 1;
    const struct {
        sim::AtReply reply;
        std::string answer;
    } cases[] = {
        {sim::at_ok(), ""},
        {sim::at_ok({"+CGSN: 8674", "0001"}), "+CGSN: 86740001"},
        {split, "+CGMR: onetwo"},
        {sim::at_ok({"BOOKED", "NO ERRORS", "OK then"}), "BOOKEDNO ERRORSOK then"},
        {sim::at_error({"+EUICC: 0"}), "-1"},
        {sim::at_ok({"+CME ERROR: 10"}), "-1"},
        {sim::at_ok({"+CMS ERROR: 500"}), "-1"},
        {sim::at_ok({std::string(3000, 'a'), "short"}), "short"},
    };
    for (const auto &[reply, answer] : cases) {
        modem.answer("AT+TEST", reply);
        EXPECT_EQ(ask("AT+TEST"), answer) << answer;
    }
    EXPECT_THAT(modem.commands(kSim1), testing::Each("AT+TEST"));
}

TEST_F(Channel, AnAnswerThatDoesNotFitFailsAndStaysInsideItsBuffer)
{
    modem.answer("AT+CGMR", sim::at_ok({"12345", "6789"}));
    EXPECT_EQ(ask("AT+CGMR", 10), "123456789");
    EXPECT_EQ(ask("AT+CGMR", 9), "-1");
    EXPECT_EQ(ask("AT+CGMR", 5), "-1");
    EXPECT_EQ(modem_send_at(fd, "AT+CGMR", nullptr, 0, 0), 0) << "no buffer, nothing collected";
    EXPECT_EQ(log.count("recv too many word"), 2);
}

TEST_F(Channel, WhatCameBeforeACommandOrTooLateDoesNotAnswerIt)
{
    modem.answer("AT+EUICC?", sim::at_ok({"+EUICC: 1"}));
    modem.send(kSim1, "\r\n+EUICC: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT+EUICC?"), "+EUICC: 1");

    modem.answer("AT+LATE", sim::at_silence());
    EXPECT_EQ(ask("AT+LATE", 256, 1), "-1");
    EXPECT_EQ(log.count("select time out"), 1);
    modem.send(kSim1, "\r\n+EUICC: 0\r\n\r\nOK\r\n");
    EXPECT_EQ(ask("AT+EUICC?"), "+EUICC: 1");

    sim::AtReply leftover = sim::at_error();
    leftover.after = "\r\n+EUICC: 0\r\n\r\nOK\r\n";
    modem.answer("AT+BAD", leftover);
    EXPECT_EQ(ask("AT+BAD"), "-1");
    modem.wait_for_commands(4);
    EXPECT_EQ(ask("AT+EUICC?"), "+EUICC: 1");
}

TEST_F(Channel, AnAnswerThatNeverEndsTimesOut)
{
    sim::AtReply endless = sim::at_ok({"+SGMR: 1"});
    endless.final = "";
    modem.answer("AT+SGMR=1,0,3,0", endless);
    EXPECT_EQ(ask("AT+SGMR=1,0,3,0", 256, 1), "-1");
    EXPECT_EQ(ask("AT"), "");
}

TEST_F(Channel, BadArgumentsAndClosedChannelsFailAtOnce)
{
    char answer[16];
    EXPECT_EQ(modem_send_at(fd, nullptr, answer, sizeof answer, 0), -1);
    EXPECT_EQ(tel_send_at(-1, "ATH", answer, sizeof answer, 0), -1);
    // The initialisation never ran here, so the SIM 1 channel is closed.
    EXPECT_EQ(modem_send_at(-1, "AT", answer, sizeof answer, 0), -1);
    EXPECT_EQ(log.count("error param"), 3);
    EXPECT_TRUE(modem.log().empty());
}

TEST_F(Channel, EachChannelAnswersItsOwnThreadsInTurn)
{
    modem.answer("AT+CGSN", sim::at_ok({"first"}), kSim1);
    modem.answer("AT+CGSN", sim::at_ok({"second"}), kSim2);
    sim::AtReply slow = sim::at_ok({"slow"});
    slow.piece = 2;
    modem.answer("AT+SLOW", slow);
    const auto ask_many = [](int channel, const char *command, const char *expected) {
        for (int i = 0; i < 20; i++) {
            char answer[64];
            ASSERT_GE(modem_send_at(channel, command, answer, sizeof answer, 0), 0);
            ASSERT_STREQ(answer, expected);
        }
    };
    std::thread a(ask_many, fd, "AT+CGSN", "first"), b(ask_many, other, "AT+CGSN", "second"),
        c(ask_many, fd, "AT+SLOW", "slow");
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(modem.commands(kSim1).size(), 40u);
    EXPECT_EQ(tel_send_at(other, "AT+CGSN", nullptr, 0, 0), 0);
}

TEST(AtReader, CutsLinesWhereverTheBytesWereSplit)
{
    AtReader reader;
    at_reader_reset(&reader);
    EXPECT_EQ(at_take_line(&reader), nullptr);
    const std::string text = "\r\n+CGMR: 1\r\n\r\nOK\r\n> ";
    for (const char byte : text.substr(0, 9))
        at_reader_append(&reader, &byte, 1);
    EXPECT_TRUE(all_lines(&reader).empty());
    at_reader_append(&reader, text.data() + 9, text.size() - 9);
    EXPECT_THAT(all_lines(&reader), ElementsAre("+CGMR: 1", "OK", "> "));

    const std::string zero("a\0b\n", 4);
    at_reader_append(&reader, zero.data(), zero.size());
    EXPECT_THAT(all_lines(&reader), ElementsAre("a b"));
}

TEST(AtReader, DropsALineLongerThanItsBufferWhole)
{
    AtReader reader;
    at_reader_reset(&reader);
    const std::string long_line(AT_LINE_BUFFER_SIZE + 100, 'z');
    size_t taken = 0;
    while (taken < long_line.size()) {
        taken += at_reader_append(&reader, long_line.data() + taken, long_line.size() - taken);
        EXPECT_EQ(at_take_line(&reader), nullptr);
    }
    const std::string rest = "zzz\r\nnext\r\n";
    at_reader_append(&reader, rest.data(), rest.size());
    EXPECT_THAT(all_lines(&reader), ElementsAre("next"));

    const std::string exact = std::string(AT_LINE_BUFFER_SIZE - 1, 'y') + "\n";
    EXPECT_EQ(at_reader_append(&reader, exact.data(), exact.size()), exact.size());
    EXPECT_EQ(all_lines(&reader), std::vector<std::string>{exact.substr(0, exact.size() - 1)});
}

TEST(AtLineEnd, FindsTheFirstLineEndOrThePrompt)
{
    const std::pair<const char *, int> cases[] = {
        {"", -1}, {"OK", -1}, {"OK\r\n", 2}, {"a\nb\r", 1}, {"> ", 2}, {"> a", -1}, {">", -1}, {"\r", 0},
    };
    for (const auto &[text, end] : cases) {
        const char *found = at_line_end(text);
        EXPECT_EQ(found ? int(found - text) : -1, end) << text;
    }
}

TEST(AtTokens, ReadTheNumbersAndQuotedTextOfAnAnswer)
{
    const struct {
        const char *answer;
        std::vector<std::string> tokens; // then "=n" for a number
    } cases[] = {
        {"+EUICC: 0,1", {"=0", "=1"}},
        {"+EUICC: 1", {"=1"}},
        {"+EUICC: \"3\",2", {"=3", "=2"}},
        {"+COPS: 0,\"CHINA, MOBILE\" , 7", {"=0", "CHINA, MOBILE", "=7"}},
        {"+X: \"open", {"open"}},
        {"+X: 12abc,-4", {"=12", "=-4"}},
        {"+X:   ,5", {"", "=5"}},
    };
    for (const auto &[answer, tokens] : cases) {
        std::string text = answer;
        char *cursor = text.data();
        ASSERT_EQ(at_skip_prefix(&cursor), 0);
        for (const std::string &expected : tokens) {
            if (expected[0] == '=') {
                int value = -99;
                EXPECT_EQ(at_next_int(&cursor, &value), 0) << answer;
                EXPECT_EQ(value, std::stoi(expected.substr(1))) << answer;
            } else {
                char *token = nullptr;
                EXPECT_EQ(at_next_token(&cursor, &token), 0) << answer;
                EXPECT_STREQ(token, expected.c_str()) << answer;
            }
        }
        char *token;
        EXPECT_EQ(at_next_token(&cursor, &token), -1) << answer;
    }

    for (const char *bad : {"+EUICC", "+EUICC: ", "+EUICC: x", "+EUICC: 99999999999"}) {
        std::string text = bad;
        char *cursor = text.data();
        int value = -99;
        EXPECT_EQ(at_skip_prefix(&cursor) == 0 && at_next_int(&cursor, &value) == 0, false) << bad;
        EXPECT_EQ(value, -99);
    }
    char *none = nullptr;
    EXPECT_EQ(at_skip_prefix(&none), -1);
}

TEST(Substrings, ReplacementsStayInsideTheirBuffer)
{
    const char text[] = "GSM BAND 1 BAND 2";
    EXPECT_STREQ(find_substring(text, "BAND 2"), "BAND 2");
    EXPECT_EQ(find_substring(text, "LTE"), nullptr);
    const struct {
        size_t size;
        const char *out;
        int replaced;
    } cases[] = {
        {64, "GSM WCDMA BAND 1 WCDMA BAND 2", 2},
        {12, "GSM WCDMA B", 1},
        {1, "", 0},
    };
    for (const auto &[size, out, replaced] : cases) {
        std::vector<char> buffer(size, 'x');
        EXPECT_EQ(replace_substrings(buffer.data(), size, text, "BAND", "WCDMA BAND"), replaced) << size;
        EXPECT_STREQ(buffer.data(), out);
    }
    char out[32];
    EXPECT_EQ(replace_substrings(out, sizeof out, "calibrated calibrated", "calibrated", "cali"), 2);
    EXPECT_STREQ(out, "cali cali");
}
} // namespace
