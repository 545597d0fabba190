#include <thread>

#include "plantcheck/font.h"
#include "sim/temp_root.h"
#include "tests/plantcheck/fixtures.h"

using sim::Text;
using testing::ElementsAre;

namespace
{
TEST(Utf8, DecodesOrSaysHowManyBytesAreBad)
{
    const struct {
        std::string text;
        int answer;
        uint32_t code;
    } cases[] = {
        {"A中", 1, 'A'},
        {"é", 2, 0xE9},
        {"中", 3, 0x4E2D},
        {"\xF0\x9F\x98\x80", 4, 0x1F600},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", 6, 0x7FFFFFFF},
        {"", 0, 0},
        {"\xE4\xB8", 0, 0},
        {"\xC0\x80", -2, 0},
        {"\xE4\xB8Z", -2, 0},
        {"\x80Z", -1, 0},
        {"\xFF\x80\x80\x80\x80\x80\x80", -6, 0},
    };
    for (const auto &c : cases) {
        uint32_t code = 0;
        EXPECT_EQ(utf8_decode_char(&code, c.text.data(), c.text.size()), c.answer) << c.text;
        EXPECT_EQ(code, c.code) << c.text;
    }
}

TEST(Font, HoldsAsciiThenGb2312AndEveryGlyphButTheSpacesHasInk)
{
    ASSERT_TRUE(font_load());
    const std::pair<const char *, int> glyphs[] = {{" ", 0},    {"~", 94},    {"\u3000", 95},
                                                   {"啊", 777}, {"齄", 7539}, {"ß", 0}};
    for (const auto &[text, index] : glyphs)
        EXPECT_EQ(font_glyph_index(text), index) << text;
    int cjk_width, cjk_height, ascii_width, ascii_height;
    font_cell_sizes(&cjk_width, &cjk_height, &ascii_width, &ascii_height);
    EXPECT_THAT((std::vector{cjk_width, cjk_height, ascii_width, ascii_height}), ElementsAre(29, 35, 18, 35));

    for (int index = 0; index < FONT_GLYPHS; index++) {
        const Glyph glyph = font_glyph(index);
        EXPECT_EQ(memchr(glyph.alpha, 255, glyph.width * 35) != nullptr, index != 0 && index != 95) << index;
        // Ink here would survive ui_clear_rows, and would show a stream that is out of step.
        EXPECT_EQ(memchr(glyph.alpha + glyph.width * 34, 255, glyph.width), nullptr) << index;
    }
}

TEST(Graphics, TextPutsExactlyTheGlyphsInkIntoTheirCells)
{
    for (const int depth : {16, 32}) {
        OpenDisplay display({80, 60, depth});
        gfx_set_color(0, 0, 255, 255);
        gfx_fill_rect(0, 0, 80, 60);
        gfx_set_color(0, 255, 0, 255);
        EXPECT_EQ(gfx_draw_text(10, 43, "A中"), 10 + 47);

        const sim::Screen screen = display.flip();
        const Glyph narrow = font_glyph(font_glyph_index("A")), wide = font_glyph(font_glyph_index("中"));
        const auto ink = [](const Glyph &glyph, int x, int y) {
            return x >= 0 && x < glyph.width && y >= 0 && y < 35 && glyph.alpha[y * glyph.width + x];
        };
        for (int y = 0; y < 60; y++)
            for (int x = 0; x < 80; x++)
                ASSERT_EQ(screen.pixel(x, y),
                          ink(narrow, x - 10, y - 10) || ink(wide, x - 28, y - 10) ? kGreen : kBlue)
                    << x << ',' << y << " at depth " << depth;
        EXPECT_THAT(screen.texts, ElementsAre(Text{"A中", 10, 43, kGreen}));
    }
}

TEST(Graphics, OddTextOnlyMovesForward)
{
    const std::pair<const char *, const char *> cases[] = {
        {"aßb", "a b"},    {"a\nb\x1F", "ab"},    {"a\xE4\xB8", "a"},
        {"a\x80z", "a z"}, {"a\xE4\xB8z", "a z"}, {"\xC0\x80z", " z"},
    };
    OpenDisplay display({100, 40});
    for (const auto &[text, shown] : cases) {
        gfx_set_color(0, 0, 0, 255);
        gfx_fill_rect(0, 0, 100, 40);
        EXPECT_EQ(gfx_draw_text(0, 33, text), int(18 * strlen(shown))) << shown;
        EXPECT_THAT(display.flip().lines(), ElementsAre(shown));
    }
}

TEST(Graphics, FillsAndBlitsAreBlendedAndClipped)
{
    OpenDisplay display({40, 40});
    gfx_set_color(200, 100, 0, 255);
    gfx_fill_rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    gfx_fill_rect(30, 30, 20, 50);
    gfx_set_color(0, 0, 255, 51);
    gfx_fill_rect(38, 38, 50, 50);

    uint16_t words[] = {0xF800, 0x07E0, 0, 0x001F, 0xFFFF, 0}; // 2 x 2, stride 3
    const ggl_surface opaque = {32, 2, 2, 3, reinterpret_cast<uint8_t *>(words), GGL_FORMAT_RGB_565};
    gfx_blit(&opaque, 0, 0, 9, 9, 10, 10);
    gfx_blit(&opaque, 0, 0, 2, 2, -1, -1);
    gfx_blit(&opaque, 1, 0, 1, 1, 39, 0);
    uint8_t bytes[] = {1, 2, 3, 255, 9, 9, 9, 0};
    const ggl_surface translucent = {32, 2, 1, 2, bytes, GGL_FORMAT_RGBA_8888};
    gfx_blit(&translucent, 0, 0, 2, 1, 20, 20);
    gfx_blit(nullptr, 0, 0, 40, 40, 0, 0);

    const sim::Rgb ground = 0xC86400;
    expect_pixels(display.flip(), {{37, 39, ground}, {38, 38, 0xA05033}, {39, 39, 0xA05033}});
    expect_pixels(display.shown(), {{10, 10, kRed}, {11, 10, kGreen}, {10, 11, kBlue}, {12, 10, ground}});
    expect_pixels(display.shown(), {{0, 0, kWhite}, {1, 0, ground}, {39, 0, kGreen}, {0, 1, ground}});
    expect_pixels(display.shown(), {{20, 20, 0x010203}, {21, 20, ground}});

    // Off every edge; the address sanitizer is the judge.
    for (const int x : {-30, -5, 35, 60})
        for (const int y : {-5, 5, 60, 90})
            gfx_draw_text(x, y, "中中");
}

TEST(Graphics, FlipAlternatesThePagesAndTheButtonBarGoesToTheHiddenOne)
{
    for (const int depth : {16, 32}) {
        OpenDisplay display({60, 80, depth});
        gfx_set_color(255, 0, 0, 255);
        gfx_fill_rect(0, 0, 60, 80);
        EXPECT_EQ(display.shown().pixel(0, 0), 0u);
        EXPECT_EQ(display.flip().pixel(59, 79), kRed);
        EXPECT_EQ(display.shown_page(), 1);

        fb_show_button_bar(false);
        EXPECT_EQ(display.shown_page(), 1);
        expect_pixels(display.page(0), {{0, 70, kRed}, {9, 79, kRed}, {50, 70, kRed}, {59, 79, kRed}});
        expect_pixels(display.page(0), {{0, 69, 0}, {10, 70, 0}, {49, 70, 0}, {30, 75, 0}});
        fb_show_button_bar(true);
        fb_show_button_bar(true);
        expect_pixels(display.page(0), {{24, 70, 0}, {25, 70, kRed}, {34, 79, kRed}, {35, 79, 0}});
    }
}

TEST(Graphics, AnUnusableFramebufferLeavesEveryCallHarmless)
{
    const auto expect_no_display = [] {
        EXPECT_EQ(gfx_init(), -1);
        EXPECT_EQ(fb_width(), 0);
        gfx_fill_rect(0, 0, 10, 10);
        gfx_draw_text(0, 33, "a");
        fb_flip();
        fb_pan_page(1);
        fb_show_button_bar(true);
    };
    const sim::TempRoot root;
    expect_no_display();
    root.write("/dev/graphics/fb0", "answers no requests");
    expect_no_display();
    const sim::Framebuffer one_page({60, 80, 32, 1});
    expect_no_display();
}

TEST(Graphics, ThreadsKeepTheirOwnColour)
{
    OpenDisplay display({40, 40});
    gfx_set_color(255, 0, 0, 255);
    std::thread([] {
        gfx_fill_rect(0, 0, 10, 40);
        gfx_set_color(0, 255, 0, 255);
    }).join();
    gfx_fill_rect(10, 0, 20, 40);

    const auto paint = [](int x, uint8_t green, uint8_t blue) {
        for (int y = 0; y < 40; y++) {
            gfx_set_color(0, green, blue, 255);
            gfx_fill_rect(x, y, x + 10, y + 1);
            gfx_draw_text(100, 100, "a");
            fb_flip();
        }
    };
    std::thread other(paint, 20, 255, 0);
    paint(30, 0, 255);
    other.join();
    const sim::Screen screen = display.shown();
    for (int y = 0; y < 40; y++)
        expect_pixels(screen, {{0, y, kRed}, {10, y, kRed}, {20, y, kGreen}, {30, y, kBlue}});
}
} // namespace
