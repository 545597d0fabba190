// The display, vibrator, backlight, LED and key tests on a simulated board.

#include "plantcheck/output_tests.h"

#include <filesystem>

#include "tests/plantcheck/phone.h"

using testing::ElementsAre;
using testing::IsEmpty;
using Values = std::vector<std::string>;

namespace
{
constexpr char kLcdLevel[] = LCD_BACKLIGHT_FOLDER "/brightness",
               kKeyLevel[] = KEY_BACKLIGHT_FOLDER "/brightness";

bool filled_with(const sim::Screen &screen, sim::Rgb colour)
{
    const int w = screen.mode.width, h = screen.mode.height;
    for (const auto &[x, y] : {std::pair{0, 0}, {w - 1, 0}, {w / 2, h / 2}, {0, h - 1}, {w - 1, h - 1}})
        if (screen.pixel(x, y) != colour)
            return false;
    return true;
}

TEST_F(Phone, TheDisplayShowsFiveColoursAndStoresTheAnswer)
{
    for (const auto &[key, result] : {std::pair{KEY_VOLUMEDOWN, 1}, {KEY_POWER, 2}}) {
        start({0});
        phone->choose("屏幕");
        for (const sim::Rgb colour : {0xFFFFFF, 0x000000, 0xFF0000, 0x00FF00, 0x0000FF})
            phone->wait_for_picture("a screen all of " + std::to_string(colour),
                                    [&](const sim::Screen &screen) { return filled_with(screen, colour); });
        const sim::Screen &question = phone->wait_for_question("是否看到了白黑红绿蓝5种颜色？");
        EXPECT_THAT(question.texts,
                    testing::IsSupersetOf({sim::Text{"测试结束!!!", 0, 114, kWhite},
                                           sim::Text{"是否看到了白黑红绿蓝5种颜色？", 0, 149, kGreen}}));
        phone->press(key);
        EXPECT_EQ(result_of(0), result);
    }
}

TEST_F(Phone, BacklightsStepDownWhileTheVibratorRuns)
{
    const struct {
        const char *lcd_maximum, *key_maximum; // null: no such file
        int key;
        Values lcd, keys;
        int result;
    } cases[] = {
        {"255\n",
         "100\n",
         KEY_VOLUMEDOWN,
         {"255", "127", "63", "31", "15", "255"},
         {"100", "50", "25", "12", "6", "0"},
         1},
        {"255", nullptr, KEY_POWER, {"255", "127", "63", "31", "15", "255"}, {}, 2},
        // A maximum that cannot be read or opened leaves its level alone.
        {"", "1\n", KEY_VOLUMEDOWN, {}, {"1", "0", "0", "0", "0", "0"}, 1},
        {nullptr, "", KEY_VOLUMEDOWN, {}, {}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(&c - cases);
        root.write(sim::kSysfsJournal, "");
        for (const auto &[folder, maximum] :
             {std::pair{LCD_BACKLIGHT_FOLDER, c.lcd_maximum}, {KEY_BACKLIGHT_FOLDER, c.key_maximum}}) {
            std::filesystem::remove_all(root.host_path(folder));
            if (maximum) {
                root.write(std::string(folder) + "/max_brightness", maximum);
                root.write(std::string(folder) + "/brightness", "7\n");
            }
        }
        root.write(VIBRATOR_FILE, "0\n");
        start({4});
        phone->choose("震动和背光");
        phone->wait_for_screen("震动开始");
        answer("震动结束", c.key);
        EXPECT_EQ(result_of(4), c.result);
        EXPECT_EQ(stored(5), c.result) << "one answer for both";
        EXPECT_EQ(written(kLcdLevel), c.lcd);
        EXPECT_EQ(written(kKeyLevel), c.keys);
        EXPECT_THAT(written(VIBRATOR_FILE), ElementsAre("2500"));
    }
}

TEST_F(Phone, EachLedLightsInTurnUntilTheAnswer)
{
    const std::string colours[] = {"red", "green", "blue"};
    for (const std::string &colour : colours)
        root.write("/sys/class/leds/" + colour + "/brightness", "0\n");
    start({44});
    phone->choose("LED指示灯");
    phone->wait_for_question("失败");
    phone->wait_for_screen("状态指示灯蓝色");
    phone->wait_for_picture("the blue LED to go out",
                            [](const sim::Screen &screen) { return !screen.find("状态指示灯"); });
    const sim::Screen &question = phone->wait_for_screen("状态指示灯红色");
    EXPECT_THAT(question.texts, testing::Contains(sim::Text{"状态指示灯红色", 7 * 18, 254, kRed}));
    EXPECT_TRUE(question.find("请观察LED指示灯"));
    phone->press(KEY_VOLUMEDOWN);
    EXPECT_EQ(result_of(44), 1);
    for (const std::string &colour : colours) {
        SCOPED_TRACE(colour);
        const Values levels = written("/sys/class/leds/" + colour + "/brightness");
        ASSERT_GE(levels.size(), 2u);
        EXPECT_EQ(levels.size() % 2, 0u) << "each goes out again";
        for (size_t i = 0; i < levels.size(); i++)
            EXPECT_EQ(levels[i], i % 2 ? "0" : "200");
    }
}

TEST_F(Phone, TheKeyTestPassesOnceEveryKeyWasPressed)
{
    // Back twice: one press marks both. The Menu key stands for code 0; with it the panel needs a map.
    root.write("/sys/board_properties/virtualkeys.focaltech_ts", "# none\n");
    start({3}, "key\tPower\t116\nkey\tVolumeDown\t114\nkey\tBack\t158\nkey\tHome\t158\nkey\tMenu\t0\n");
    phone->choose("按键");
    const sim::Screen &first = phone->wait_for_screen("请分别点击如下按键：");
    EXPECT_THAT(first.texts, testing::IsSupersetOf(
                                 {sim::Text{"电源键", 0, 184, kRed}, sim::Text{"菜单键", 0, 324, kRed}}));
    for (const int key : {KEY_POWER, KEY_BACK, KEY_VOLUMEDOWN, KEY_POWER, KEY_MENU})
        phone->press(key);
    const sim::Screen &passed = phone->wait_for_screen("测试成功!");
    EXPECT_THAT(
        passed.texts,
        testing::IsSupersetOf({sim::Text{"电源键", 0, 184, kGreen}, sim::Text{"音量下键", 0, 219, kGreen},
                               sim::Text{"返回键", 0, 254, kGreen}, sim::Text{"主页键", 0, 289, kGreen},
                               sim::Text{"菜单键", 0, 324, kGreen}, sim::Text{"测试成功!", 0, 394, kGreen}}));
    EXPECT_EQ(result_of(3), 1);
}

TEST_F(Phone, TheKeyTestFailsWhenAKeyIsMissingOrNoneIsConfigured)
{
    start({3}, "key\tPower\t116\nkey\tCamera\t139\n");
    phone->choose("按键");
    phone->wait_for_screen("请分别点击如下按键：");
    phone->press(KEY_POWER);
    phone->press(KEY_MENU);
    phone->set_step_timeout(sim::kStepTime + std::chrono::seconds(20));
    const sim::Screen &failed = phone->wait_for_screen("测试失败!");
    EXPECT_THAT(failed.texts,
                testing::IsSupersetOf({sim::Text{"电源键", 0, 184, kGreen}, sim::Text{"相机键", 0, 219, kRed},
                                       sim::Text{"测试失败!", 0, 289, kRed}}));
    EXPECT_EQ(result_of(3), 2);

    start({3});
    phone->choose("按键");
    EXPECT_THAT(phone->wait_for_screen("测试失败!").texts,
                testing::Contains(sim::Text{"测试失败!", 0, 219, kRed}));
    EXPECT_EQ(result_of(3), 2);
}
} // namespace
