// The built-in font: printable ASCII and all of GB2312, in cells of two fixed sizes.
#pragma once

#include <stddef.h>
#include <stdint.h>

constexpr int FONT_ASCII_GLYPHS = 95;
constexpr int FONT_CJK_GLYPHS = 7445;
constexpr int FONT_GLYPHS = FONT_ASCII_GLYPHS + FONT_CJK_GLYPHS;
constexpr int FONT_ASCII_WIDTH = 18;
constexpr int FONT_CJK_WIDTH = 29;
constexpr int FONT_HEIGHT = 35;
constexpr int FONT_ASCENT = FONT_HEIGHT - 2;

// The font file, little-endian: this header, a 32-bit code point per glyph, then the pixels of all
// glyphs as runs of one byte each, up to a zero byte.
struct FontHeader {
    uint32_t glyphs, ascii_width, ascii_height, cjk_width, cjk_height;
};
constexpr FontHeader kFontHeader = {FONT_GLYPHS, FONT_ASCII_WIDTH, FONT_HEIGHT, FONT_CJK_WIDTH, FONT_HEIGHT};
constexpr uint8_t FONT_RUN_INK = 0x80;
constexpr uint8_t FONT_RUN_LENGTH = 0x7F;

struct Glyph {
    uint32_t code_point;
    int width;
    uint8_t *alpha; // width x FONT_HEIGHT bytes, each 0 or 255
};

// Decodes the font, the first time only. False when memory runs out or the data is another font's.
bool font_load();

// Needs a loaded font.
Glyph font_glyph(int index);

// The glyph of the text's first character; 0, the space, when the font lacks it.
int font_glyph_index(const char *text);

void font_cell_sizes(int *cjk_width, int *cjk_height, int *ascii_width, int *ascii_height);

// Answers the bytes of the first character, 0 when the text ends inside it, or minus the number of
// bytes that make no character.
int utf8_decode_char(uint32_t *code, const char *text, size_t length);
