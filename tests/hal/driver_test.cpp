/*
 * Checks the driver by the text of the requests that reach the simulated chip, in their exact
 * order. Taking the trace also empties it, so a test that wants one call's requests alone first
 * takes those of opening or setting up. Other tests script the answers to poll, or make a request
 * fail, and check that the driver gives up or carries on as it should. The wake lock files are
 * tested in a temporary root, with no sensor at all.
 */
#include "tests/hal/sensor_bench.h"

TEST(Driver, SendsEachRequestAndTableAsTheChipExpects)
{
    SensorBench bench;
    ASSERT_EQ(TarqOpenDriver(), 0);
    bench.trace();
    // These are static because lambdas without captures, which alone convert to plain function
    // pointers, can use them.
    static uint16_t frame[kPixels];
    static const uint8_t pairs[] = {0x06, 0xA0, 0x0A};
    static int key_state;
    // Set at each run and not only at the first, since a static keeps its value when the test is
    // repeated in one process.
    key_state = 0;

    // The order matters at the end: the two key checks share key_state, and the first must send
    // key 1 and the second key 0.
    const std::pair<int (*)(), const char *> cases[] = {
        {TarqFP_RESETPIN, "reset"},
        {RegisterInitialization,
         "size 40x90, write 0A 08, write 10 00, command 4, set 00=5A, set 07=80, set 0A=97, set 0B=72, "
         "set 0C=69, set 0F=2B, set 11=2B, set 13=28, set 15=68, set 18=04, set 21=00, set 27=00, set 22=02, "
         "set 06=80, set 05=67, set 2A=4F, set 2C=0A"},
        {TarqFP_WOEMODE, "set 00=5A, set 01=20, set 02=78, set 03=00, set 04=3F, set 1B=03, set 1C=1F, "
                         "set 1D=40, set 1E=03, set 29=42, set 2C=A0, set 2A=87, wake_unlock, write 0A A0, "
                         "arm 0A A0"},
        {TarqFP_SENSINGMODE, "write 0A 08, write 10 00, set 2C=00, set 29=02, set 2A=07, set 2A=5F, "
                             "set 00=5A, set 01=00, set 02=8F, set 03=00, set 04=3F, set 2C=0A"},
        {[] { return RawCapture(frame); }, "prologue, command 1, frame"},
        {[] { return SPI_Write_fingerprint_REG_Vector(pairs, 0); }, ""},
        {[] { return SPI_Write_fingerprint_REG_Vector(pairs, 3); }, "set 06=A0"},
        {[] { return Tarq_InputKeyCode(183); }, "key 183"},
        {[] { return check_key_status(&key_state); }, "key 1"},
        {[] { return check_key_status(&key_state); }, "key 0"},
    };
    for (const auto &[call, expected] : cases) {
        EXPECT_EQ(call(), 0) << expected;
        EXPECT_EQ(bench.trace(), expected);
    }
}

TEST(Driver, ChoosesTheClockRequestByPlatform)
{
    SensorBench bench;
    ASSERT_EQ(TarqOpenDriver(), 0);
    bench.trace();
    for (const auto &[platform, expected] :
         {std::pair{"", "clock 10000000"}, {"board7", "clock 10000000"}, {"xmt1", "clock 3 3 6 6 2 0"}}) {
        // The property is read at each call, so one open driver can go through all the platforms.
        bench.root.set_property("ro.board.platform", platform);
        EXPECT_EQ(Tarq_setSPISpeed(), 0);
        EXPECT_EQ(bench.trace(), expected);
    }
}

TEST(Driver, RegisterReadsStayInsideTheirBuffer)
{
    SensorBench bench;
    ASSERT_EQ(TarqOpenDriver(), 0);
    for (const auto read : {SPI_Read_fingerprint_REG_Vector, SPI_Read_fingerprint_CMD}) {
        // Filled afresh for each function, as the reply lands in the request itself, right behind
        // its two bytes.
        uint8_t request[64] = {2, 0x02};
        EXPECT_EQ(read(request, sizeof request), 0);
        EXPECT_EQ(request[2], 0x8F);
        EXPECT_EQ(read(request, -1), 0);
        // The 0x8F of the first read still stood here, so a 0 shows that the second one wrote its
        // reply.
        EXPECT_EQ(request[2], 0) << "no byte of the request is sent, so register 0 is read";
    }
    EXPECT_EQ(bench.trace(), "open, read 02, read 00, command-read 02, command-read 00");
}

// The simulator's own memory must not grow with a long run.
TEST(Driver, SimulatorKeepsOnlyTheLatestRequests)
{
    // Three times the limit, so that lines must be dropped whatever the limit is.
    constexpr int kept = int(sim::Sensor::kTraceLines), total = 3 * kept;
    SensorBench bench;
    ASSERT_EQ(TarqOpenDriver(), 0);
    for (int i = 0; i < total; i++)
        SPI_Write_fingerprint_CMD(uint8_t(i));
    const auto trace = bench.sensor.take_trace();
    ASSERT_EQ(trace.size(), size_t(kept + 1));
    // The open and the commands make total + 1 lines, of which the latest are kept: a limit of 100
    // would drop 301 - 100 = 201.
    EXPECT_EQ(trace[0], "(" + std::to_string(total + 1 - kept) + " earlier lines not kept)")
        << "with the open";
    const auto command = [](int i) {
        char line[16];
        // The loop cut each number to a byte when it sent it, so the expected text has to do the
        // same.
        snprintf(line, sizeof line, "command %X", i & 0xFF);
        return std::string(line);
    };
    EXPECT_EQ(trace[1], command(total - kept));
    EXPECT_EQ(trace.back(), command(total - 1));

    SPI_Write_fingerprint_CMD(7);
    EXPECT_EQ(bench.trace(), "command 7") << "a trace that was taken starts afresh";
}

TEST(Driver, SleepsWithoutTheWakeLockAndTakesItAtTheInterrupt)
{
    SensorBench bench;
    bench.calibrate();
    bench.sensor.add(whole_finger(1));
    EXPECT_EQ(TarqFP_SwitchToWOE_WaitInerrupt(), 1);
    // The lock is given up before the interrupt is armed and taken back only after poll has
    // answered.
    EXPECT_THAT(bench.trace(), testing::EndsWith("wake_unlock, write 0A A0, arm 0A A0, poll, wake_lock"));
}

TEST(Driver, WaitSurvivesSignalsAndGlitchesButNotADeadDriver)
{
    SensorBench bench;
    bench.calibrate();
    bench.sensor.add(whole_finger(1));

    // 50 empty answers, an error and a POLLIN spoilt by POLLHUP are all passed over; the 53rd poll
    // reports the finger.
    std::vector<short> glitches(50, 0);
    glitches.insert(glitches.end(), {POLLERR, POLLIN | POLLHUP});
    bench.sensor.answer_polls(glitches);
    EXPECT_EQ(TarqFP_SwitchToWOE_WaitInerrupt(), 1);
    const auto trace = bench.sensor.take_trace();
    EXPECT_EQ(std::count(trace.begin(), trace.end(), "poll"), 53);

    // Hang-ups without end must end the wait with -1, and without a wake lock that nobody would
    // release.
    bench.sensor.answer_polls(std::vector<short>(1000, POLLHUP));
    EXPECT_EQ(TarqFP_POLLWAIT(), -1);
    EXPECT_THAT(bench.sensor.take_trace(), testing::Not(testing::Contains("wake_lock")));

    bench.sensor.fail("arm");
    EXPECT_EQ(TarqFP_SwitchToWOE_WaitInerrupt(), -1);
    EXPECT_THAT(bench.trace(), testing::EndsWith("arm 0A A0")) << "no wait for an interrupt that is off";
}

TEST(Driver, WakeLockFilesGetTheNameWithItsTerminator)
{
    sim::TempRoot root;
    // Called before the files are made: their absence is no error.
    EXPECT_EQ(WakeLock(), 0) << "a kernel without the files";
    for (const auto &[call, file] :
         {std::pair{WakeLock, "/sys/power/wake_lock"}, {WakeUnLock, "/sys/power/wake_unlock"}}) {
        root.write(file, "");
        call();
        // The length is given because the name's 11 letters are followed by a zero byte, at which
        // a plain literal would end.
        EXPECT_EQ(root.read(file), std::string("fingerprint\0", 12));
    }
}
