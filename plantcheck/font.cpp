#include "plantcheck/font.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

asm(".pushsection .rodata\n"
    ".balign 4\n"
    "font_file:\n"
    ".incbin \"" FONT_FILE "\"\n"
    ".popsection");

struct FontFile {
    FontHeader header;
    uint32_t code_points[FONT_GLYPHS];
    uint8_t runs[];
};

extern "C" __attribute__((visibility("hidden"))) const FontFile font_file;

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the font file is used in place");

namespace
{
constexpr size_t kLongestSequence = 6;

uint8_t *bitmaps; // all glyphs, one after the other

constexpr size_t bitmap_offset(int glyph)
{
    const int ascii = std::min(glyph, FONT_ASCII_GLYPHS);
    return size_t(ascii * FONT_ASCII_WIDTH + (glyph - ascii) * FONT_CJK_WIDTH) * FONT_HEIGHT;
}
} // namespace

bool font_load()
{
    if (bitmaps)
        return true;
    if (memcmp(&font_file.header, &kFontHeader, sizeof kFontHeader) != 0)
        return false;
    constexpr size_t total = bitmap_offset(FONT_GLYPHS);
    bitmaps = static_cast<uint8_t *>(calloc(total, 1));
    if (!bitmaps)
        return false;
    size_t pixel = 0;
    for (const uint8_t *run = font_file.runs; *run != 0; run++) {
        const size_t length = std::min<size_t>(*run & FONT_RUN_LENGTH, total - pixel);
        if (*run & FONT_RUN_INK)
            memset(bitmaps + pixel, 255, length);
        pixel += length;
    }
    return true;
}

Glyph font_glyph(int index)
{
    return {font_file.code_points[index], index < FONT_ASCII_GLYPHS ? FONT_ASCII_WIDTH : FONT_CJK_WIDTH,
            bitmaps + bitmap_offset(index)};
}

int font_glyph_index(const char *text)
{
    uint32_t code;
    if (utf8_decode_char(&code, text, strnlen(text, kLongestSequence)) <= 0)
        return 0;
    const uint32_t *first = font_file.code_points;
    const int index = int(std::find(first, first + FONT_GLYPHS, code) - first);
    return index < FONT_GLYPHS ? index : 0;
}

void font_cell_sizes(int *cjk_width, int *cjk_height, int *ascii_width, int *ascii_height)
{
    *cjk_width = FONT_CJK_WIDTH;
    *ascii_width = FONT_ASCII_WIDTH;
    *cjk_height = *ascii_height = FONT_HEIGHT;
}

int utf8_decode_char(uint32_t *code, const char *text, size_t length)
{
    static constexpr struct {
        uint8_t mask, lead;
        uint32_t maximum, minimum;
    } kSequences[kLongestSequence] = {
        {0x80, 0x00, 0x7F, 0},
        {0xE0, 0xC0, 0x7FF, 0x80},
        {0xF0, 0xE0, 0xFFFF, 0x800},
        {0xF8, 0xF0, 0x1FFFFF, 0x10000},
        {0xFC, 0xF8, 0x3FFFFFF, 0x200000},
        {0xFE, 0xFC, 0x7FFFFFFF, 0x4000000},
    };
    if (length == 0)
        return 0;
    const uint8_t first = uint8_t(text[0]);
    uint32_t value = first;
    int used = 0;
    for (const auto &sequence : kSequences) {
        used++;
        if ((first & sequence.mask) == sequence.lead) {
            value &= sequence.maximum;
            if (value < sequence.minimum)
                return -used;
            *code = value;
            return used;
        }
        if (size_t(used) == length)
            return 0;
        const uint8_t next = uint8_t(text[used]) ^ 0x80;
        if (next & 0xC0)
            return -used;
        value = value << 6 | next;
    }
    return -used;
}
