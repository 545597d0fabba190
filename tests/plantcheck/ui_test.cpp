/*
 * Checks drawing, the key queue, questions with their answer squares, and menus, all in this
 * process. Drawing goes to a simulated display whose flipped screen is examined for texts and
 * pixels. Questions and menus block the calling thread, so their keys come from a log hook, a
 * display callback or a worker thread once the wait has begun. Keys queued earlier must be
 * ignored, while a verdict posted by the running test must be kept. The queue, the flags and the
 * hook are shared by the whole process, so tests clear or restore what they use.
 */
#include "plantcheck/ui.h"

#include <future>
#include <thread>

#include "platform/log.h"
#include "tests/plantcheck/fixtures.h"
#include "tests/support/log_capture.h"

using sim::Text;
using testing::ElementsAre;
using testing::IsEmpty;

namespace
{
using Keys = std::vector<int>;

void queue_keys(const Keys &keys)
{
    for (const int key : keys)
        ui_queue_key(key, false);
}

// The count must be zero or more, as the recursion ends only at zero.
std::string repeat(const std::string &text, int count)
{
    return count == 0 ? "" : text + repeat(text, count - 1);
}

TEST(UiDrawing, TitleRowsAndButtonsHaveTheirPlacesAndColours)
{
    OpenDisplay display;
    ui_draw_base();
    ui_draw_title("- 标题");
    // The return value is the next free row: one line printed in row 2 gives 3.
    EXPECT_EQ(ui_print_rows(2, 0, "gone"), 3);
    EXPECT_EQ(ui_print_rows(3, 2, "kept"), 4);
    ui_clear_rows(2, 1);
    ui_draw_buttons("成功", "重测失败项", "失败");

    const sim::Screen screen = display.flip();
    // "gone" is missing because just its row was cleared. "kept" is indented by two columns of 18
    // pixels, hence x = 36.
    EXPECT_THAT(screen.texts,
                ElementsAre(Text{"- 标题", 0, 57, kTitleText}, Text{"kept", 36, 149, kTitleText},
                            Text{"成功", 24, 818, kWhite}, Text{"失败", 398, 818, kWhite},
                            Text{"重测失败项", 168, 818, kWhite}));
    expect_pixels(screen, {{479, 79, kTitleBar}, {479, 80, kBackground}, {0, 747, kBackground}});
    // The squares are 106 pixels wide and end at the bottom: 854 - 106 = 748. The middle one
    // starts at (480 - 106) / 2 = 187, the right one at 480 - 106 = 374.
    expect_pixels(screen, {{0, 748, kGreen}, {105, 853, kGreen}, {106, 853, kBackground}});
    expect_pixels(screen,
                  {{186, 748, kBackground}, {187, 748, kBlue}, {292, 853, kBlue}, {293, 853, kBackground}});
    expect_pixels(screen, {{373, 748, kBackground}, {374, 748, kRed}, {479, 853, kRed}});

    ui_fill_screen(1, 2, 3);
    ui_clear_rows(3, 2);
    // Rows are 35 pixels high and start below the title bar of 80, so row 3 begins at 80 + 35 =
    // 115 and two rows end at 184.
    expect_pixels(display.flip(),
                  {{0, 114, 0x010203}, {0, 115, kBackground}, {479, 184, kBackground}, {0, 185, 0x010203}});
    // An index outside the palette leads to drawing in black, not to a read beyond the table.
    for (const int outside_the_palette : {-1, 12}) {
        ui_set_palette_color(outside_the_palette);
        gfx_fill_rect(0, 0, 1, 1);
        EXPECT_EQ(display.flip().pixel(0, 0), 0u);
    }
}

TEST(UiDrawing, LongTextsWrapAtCharacters)
{
    // A line holds 26 narrow characters of 18 pixels (468 of 480), so 53 make three lines. Wide
    // ones take 29: one narrow and 15 wide need 453, and another would need 482. The last text
    // ends inside a multibyte character, which is dropped. An empty text uses no row.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {repeat("a", 26), {repeat("a", 26)}},
        {repeat("a", 53), {repeat("a", 26), repeat("a", 26), "a"}},
        {"a" + repeat("中", 16), {"a" + repeat("中", 15), "中"}},
        {"a\xFC\x80", {"a"}},
    };
    OpenDisplay display;
    for (const auto &[text, lines] : cases) {
        ui_draw_base();
        EXPECT_EQ(ui_print_rows(2, 0, text.c_str()), 2 + int(lines.size())) << text;
        EXPECT_EQ(display.flip().lines(), lines);
    }
}

TEST(UiDrawing, WrappingEndsOnAnyWidth)
{
    // With no width known each character gets a row of its own, so two characters lead from row 2
    // to 4. This has to run before a display is opened.
    EXPECT_EQ(ui_print_rows(2, 0, "中文"), 4) << "no display";
    const OpenDisplay wider_than_the_line_buffer({2400, 40});
    EXPECT_EQ(ui_print_rows(2, 0, repeat("中", 100).c_str()), 4);
}

TEST(UiDrawing, LinesStepAlongTheLongerAxisWithoutTheirFirstPixel)
{
    // The missing pixel is the end with the smaller coordinate on the longer axis, not the one
    // passed first: the first two rows swap the ends and give the same pixels. Equal ends draw
    // nothing.
    const struct {
        int x0, y0, x1, y1;
        const char *pixels;
    } cases[] = {
        {0, 0, 4, 2, "10 21 31 42 "},
        {4, 2, 0, 0, "10 21 31 42 "},
        {0, 2, 4, 0, "40 21 31 12 "},
        {1, 3, 0, 0, "01 02 13 "},
        {2, 2, 2, 2, ""},
    };
    for (const auto &c : cases) {
        OpenDisplay display({5, 5});
        ui_set_palette_color(COLOR_YELLOW);
        ui_draw_line(c.x0, c.y0, c.x1, c.y1);
        const sim::Screen screen = display.flip();
        std::string pixels;
        // Pixels are listed row by row, so the expected strings do not follow the drawing order.
        for (int y = 0; y < 5; y++)
            for (int x = 0; x < 5; x++)
                if (screen.pixel(x, y) == 0xFFFF00)
                    pixels += {char('0' + x), char('0' + y), ' '};
        EXPECT_EQ(pixels, c.pixels);
    }
}

TEST(KeyQueue, Keeps256KeysInOrderThenTimesOut)
{
    ui_clear_key_queue();
    // The 257th key, 556, finds the queue full and is dropped; the older ones stay.
    for (int key = 0; key < 257; key++)
        ui_queue_key(300 + key, false);
    // The deadline is long past, yet a key that is already queued is still returned.
    for (int key = 0; key < 256; key++)
        ASSERT_EQ(ui_wait_key(UiClock::time_point()), 300 + key);
    EXPECT_EQ(ui_wait_key(UiClock::now() + std::chrono::milliseconds(5)), 110);
}

TEST(KeyQueue, PostedVerdictsWakeTheWaiter)
{
    ui_clear_key_queue();
    const UiTest test = ui_begin_test();
    std::thread worker([test] {
        // Five verdicts yield three keys: 1 arrives as 114 and 2 as 116, the 4 between them leaves
        // nothing, and of -1 and 0 just one adds 158.
        for (const int verdict : {1, 4, 2, -1, 0})
            ui_post_result_key(test, verdict);
    });
    for (const int key : {114, 116, 158})
        EXPECT_EQ(ui_wait_key(UI_NO_DEADLINE), key);
    worker.join();
    ui_end_test();
}

// What a worker thread of a test does: posts at once, or only once it is told to.
struct Worker {
    explicit Worker(UiTest test, int verdict, bool at_once)
        : thread([=] {
              if (!at_once)
                  go.get_future().wait();
              ui_post_result_key(test, verdict);
          })
    {
    }
    ~Worker() { finish(); }
    // May be called repeatedly, and the destructor relies on that: a thread already joined is
    // skipped. A promise can be fulfilled just once, so whoever sets go elsewhere must also set
    // released.
    void finish()
    {
        if (thread.joinable()) {
            if (!released)
                go.set_value();
            released = true;
            thread.join();
        }
    }

    std::promise<void> go;
    bool released = false;
    // Declared last because members are initialised in this order: the thread uses go as soon as
    // it starts.
    std::thread thread;
};

TEST(KeyQueue, AVerdictReachesOnlyTheTestThatPostedIt)
{
    ui_clear_key_queue();
    // A verdict that comes before the wait is kept for it; an earlier key is not.
    queue_keys({KEY_VOLUMEDOWN});
    const UiTest first = ui_begin_test();
    // finish() joins the thread, so the verdict is posted before the question below begins to
    // wait.
    Worker(first, ANSWER_FAIL, true).finish();
    EXPECT_EQ(ui_handle_button(nullptr, nullptr, nullptr), ANSWER_FAIL);

    // Its worker goes on after the answer and posts again, before and after the test ends.
    Worker late(first, ANSWER_PASS, false);
    late.finish();
    // Created while the first test runs, but released only after it has ended.
    Worker later(first, ANSWER_PASS, false);
    ui_end_test();
    later.finish();
    EXPECT_EQ(ui_wait_key(UiClock::now()), UI_KEY_TIMEOUT);

    // Also while the next test runs, whose own verdict is the one that counts.
    const UiTest second = ui_begin_test();
    EXPECT_NE(second.number, first.number);
    // The first test's verdicts are posted on either side of the second's, so neither taking the
    // earliest nor the latest would give the right answer.
    Worker(first, ANSWER_PASS, true).finish();
    Worker(second, ANSWER_BACK, true).finish();
    Worker(first, ANSWER_FAIL, true).finish();
    EXPECT_EQ(ui_handle_button(nullptr, nullptr, nullptr), ANSWER_BACK);
    ui_end_test();

    // A verdict for no test is nobody's.
    Worker(UiTest{0}, ANSWER_PASS, true).finish();
    Worker(second, ANSWER_PASS, true).finish();
    EXPECT_EQ(ui_wait_key(UiClock::now()), UI_KEY_TIMEOUT);
}

TEST(KeyQueue, AWorkerThatPostsWhileTheTestWaitsIsHeard)
{
    ui_clear_key_queue();
    const UiTest test = ui_begin_test();
    Worker worker(test, ANSWER_PASS, false);
    // Releases the worker from within the question's own log line, so the verdict comes after
    // earlier input has been discarded.
    platform_set_log_hook(
        [](void *waiting, int, const char *, const char *message) {
            if (strstr(message, "waite key"))
                static_cast<Worker *>(waiting)->go.set_value();
        },
        &worker);
    const int answer = ui_handle_button(nullptr, nullptr, nullptr);
    platform_set_log_hook(nullptr, nullptr);
    // The hook has already fulfilled the promise, and finish() must not do it again.
    worker.released = true;
    worker.finish();
    ui_end_test();
    EXPECT_EQ(answer, ANSWER_PASS);
}

// Presses the key as soon as the question waits, then back, so that an ignored key answers 0.
int answer_to(int key, const std::string &buttons)
{
    platform_set_log_hook(
        [](void *pressed, int, const char *, const char *message) {
            if (strstr(message, "waite key"))
                queue_keys({*static_cast<int *>(pressed), 158});
        },
        &key);
    // A side that is not listed gets no label, which means its square is not shown.
    const auto label = [&](char side) { return buttons.find(side) != std::string::npos ? "按键" : nullptr; };
    const int answer = ui_handle_button(label('L'), label('M'), label('R'));
    platform_set_log_hook(nullptr, nullptr);
    return answer;
}

TEST(Buttons, AnswersDependOnTheSquaresShownAndTheFlags)
{
    const Keys keys = {105, 106, 107, 114, 115, 116, 3};
    // The answers stand in the order of the keys above. Keys 105, 106 and 107 act for the left,
    // right and middle squares and need them shown, while 114 and 116 answer even with none.
    // pass_blocked stops 105 and 114, left_pass_blocked just 105, and bar_blocked all three
    // squares. In an automatic run "LR" also accepts 107 and 115.
    const struct {
        const char *buttons;
        std::atomic<bool> *flag;
        Keys answers;
    } cases[] = {
        {"LMR", nullptr, {1, 2, 4, 1, 5, 2, 0}},
        {"LR", nullptr, {1, 2, 0, 1, 0, 2, 0}},
        {"M", nullptr, {0, 0, 4, 1, 5, 2, 0}},
        {"", nullptr, {0, 0, 0, 1, 0, 2, 0}},
        {"LMR", &ui_flags.pass_blocked, {0, 2, 4, 0, 5, 2, 0}},
        {"LMR", &ui_flags.bar_blocked, {0, 0, 0, 1, 5, 2, 0}},
        {"LMR", &ui_flags.left_pass_blocked, {0, 2, 4, 1, 5, 2, 0}},
        {"LR", &ui_flags.automatic_run, {1, 2, 4, 1, 5, 2, 0}},
        {"", &ui_flags.automatic_run, {0, 0, 0, 1, 0, 2, 0}},
    };
    for (const auto &c : cases) {
        Keys answers;
        for (const int key : keys) {
            // Set again for each key, because every question clears pass_blocked when it ends.
            if (c.flag)
                *c.flag = true;
            queue_keys({116}); // from before the question
            answers.push_back(answer_to(key, c.buttons));
            EXPECT_FALSE(ui_flags.pass_blocked);
        }
        EXPECT_EQ(answers, c.answers) << "case " << &c - cases;
        if (c.flag) {
            // The other flags must have survived the questions. The exchange also resets the flag
            // for the next row.
            EXPECT_EQ(c.flag->exchange(false), c.flag != &ui_flags.pass_blocked);
        }
    }
}

enum { kHome = 106, kNext = 107, kDown = 114, kSelect = 115, kBack = 116 };

// Three items fit on a page of this display.
struct Menu : testing::Test {
    // Presses the keys once the menu shows, and keeps the last screen before it closed.
    int show(const std::vector<const char *> &items, const Keys &keys, bool root = false, int initial = 0)
    {
        ui_set_text_visible(true);
        queue_keys({kSelect}); // from before the menu
        // Has to be set before the menu opens, since the display callback queues these keys when a
        // screen is shown.
        script = keys;
        const int chosen = ui_show_menu("title", items.data(), root, initial, int(items.size()));
        // A key still in the queue would mean that the menu returned before the script was
        // through.
        EXPECT_EQ(ui_wait_key(UiClock::now()), UI_KEY_TIMEOUT) << "the menu closed early";
        EXPECT_THAT(display.shown().texts, IsEmpty());
        return chosen;
    }

    LogCapture log;
    Keys script;
    sim::Screen last;
    // Declared after script and last, which its callback uses. The exchange empties the script, so
    // the keys are queued once, and screens without text do not replace the one kept.
    OpenDisplay display{{324, 400}, [this](const sim::Screen &screen) {
                            queue_keys(std::exchange(script, {}));
                            if (!screen.texts.empty())
                                last = screen;
                        }};
};

TEST_F(Menu, KeysMoveSelectPageAndGoBack)
{
    // With three items a page, kNext and then 2 chooses e, index 4. On the last page, which holds
    // just g, 2 is ignored and 1 chooses index 6. Moving on from the last item or page returns to
    // a. In a root menu kBack does nothing and kHome turns from the second page to the first. An
    // initial index of -1 counts as 0, and an empty menu can only be left.
    const struct {
        int count;
        Keys keys;
        int chosen;
        const char *page;
        bool root = false;
        int initial = 0;
    } cases[] = {
        {3, {kDown, kDown, kSelect}, 2, "abc"},
        {3, {kDown, kDown, kDown, kSelect}, 0, "abc"},
        {3, {kDown, kNext, 103, 108, 105, 158, kSelect}, 1, "abc"},
        {7, {kDown, kDown, kDown, kSelect}, 3, "def"},
        {7, {kDown, kNext, kSelect}, 3, "def"},
        {7, {kNext, 2}, 4, "def"},
        {7, {kNext, kNext, 2, 1}, 6, "g"},
        {7, {4, 3}, 2, "abc"},
        {7, {kNext, kNext, kDown, kSelect}, 0, "abc"},
        {6, {kNext, kNext, kSelect}, 0, "abc"},
        {7, {kNext, kBack}, -1, "def"},
        {7, {kHome}, -1, "abc"},
        {7, {kDown, kBack, kHome, kSelect}, 1, "abc", true},
        {7, {kNext, kDown, kHome, kSelect}, 0, "abc", true},
        {7, {kSelect}, 5, "def", false, 5},
        {7, {kSelect}, 0, "abc", false, -1},
        {0, {kSelect, 1, kDown, kNext, kBack}, -1, ""},
    };
    const char *const items[] = {"a", "b", "c", "d", "e", "f", "g"};
    for (const auto &c : cases) {
        SCOPED_TRACE(&c - cases);
        EXPECT_EQ(show({items, items + c.count}, c.keys, c.root, c.initial), c.chosen);
        std::string page;
        for (const std::string &line : last.lines())
            page += line;
        // The button's first character follows the items directly, so an item too many on the page
        // would be caught.
        EXPECT_THAT(page, testing::StartsWith(std::string("title") + c.page + "返"));
    }
    EXPECT_EQ(device_handle_key(kSelect, false), MENU_NO_ACTION);
}

TEST_F(Menu, ItemsAreColouredByTheirResult)
{
    // The result after the colon decides the colour, not the name: "成功:失败" is red. The selected
    // third item takes the highlight colour in place of green.
    show({"a:成功", "成功:失败", "c:成功"}, {kDown, kDown, kSelect});
    EXPECT_THAT(last.texts,
                testing::IsSupersetOf({Text{"a:成功", 0, 137, kGreen}, Text{"成功:失败", 0, 217, kRed},
                                       Text{"c:成功", 0, 297, kHighlightText}}));
    expect_pixels(last, {{323, 239, kBackground}, {323, 240, kHighlight}, {323, 319, kHighlight}});
    expect_pixels(last, {{323, 320, kWhite}, {323, 321, kBackground}});
}

TEST_F(Menu, TextsAndTheirNumberAreBounded)
{
    const std::string long_text = repeat("中", 100);
    // Of the 60 items 47 are kept: index 46 is the last one, so moving down from it wraps round to
    // 0.
    EXPECT_EQ(show(std::vector(60, long_text.c_str()), {kDown, kSelect}, false, 46), 0);
    // The text is cut to five characters, although at 29 pixels each more would fit on this
    // display.
    EXPECT_EQ(last.lines().at(1), repeat("中", 5));
}
} // namespace
