// Renders plantcheck's font file (described in plantcheck/font.h) from outline fonts.

#include <iconv.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "plantcheck/font.h"

namespace
{
constexpr int kPixelSize = 28;
// Counted from the cell's top row, 0. A glyph whose bitmap reaches 20 pixels above the baseline
// starts at row 27 - 20 = 7.
constexpr int kBaselineRow = 27;
// Clearing a text row stops one pixel short of the cell's bottom, so that row carries no ink.
constexpr int kInkRows = FONT_HEIGHT - 1;
// The automatic hinter gives the strokes of CJK characters an even width.
constexpr FT_Int32 kRendering = FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_FORCE_AUTOHINT;

void require(bool condition, const std::string &otherwise)
{
    if (!condition)
        throw std::runtime_error(otherwise);
}

// Lists printable ASCII first, then the GB2312 characters in the order of their byte pairs, which
// is not the order of their code points. This order also fixes the order of the glyphs in the
// output.
std::vector<uint32_t> code_points()
{
    std::vector<uint32_t> codes;
    for (uint32_t code = ' '; code <= '~'; code++)
        codes.push_back(code);

    // Naming the byte order keeps iconv from writing a byte order mark, which would fill the four
    // bytes meant for the character. Reading them as a uint32_t relies on a little-endian machine.
    const iconv_t converter = iconv_open("UTF-32LE", "GB2312");
    require(converter != iconv_t(-1), "iconv does not know GB2312");
    for (int row = 0xA1; row <= 0xF7; row++)
        for (int cell = 0xA1; cell <= 0xFE; cell++) {
            char pair[] = {char(row), char(cell)};
            uint32_t code;
            char *in = pair, *out = reinterpret_cast<char *>(&code);
            size_t in_left = sizeof pair, out_left = sizeof code;
            // Pairs with no character assigned make iconv fail and are passed over.
            if (iconv(converter, &in, &in_left, &out, &out_left) == 0)
                codes.push_back(code);
        }
    iconv_close(converter);
    require(codes.size() == FONT_GLYPHS, "iconv's GB2312 has an unexpected number of characters");
    return codes;
}

FT_Face open_face(FT_Library library, const std::string &file)
{
    FT_Face face;
    // A width of 0 tells FreeType to use the height for both.
    require(FT_New_Face(library, file.c_str(), 0, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, kPixelSize) == 0,
            "cannot use the font " + file);
    return face;
}

// Moves ink that sticks out back into the cell; what is too large for it is cut.
int keep_inside(int start, int extent, int room)
{
    // With start 5, extent 10 and room 12 the result is 2. When the extent exceeds the room the
    // result is 0, and the excess is lost at the far side.
    return std::max(0, std::min(start, room - extent));
}

// From the first font that draws the character: the CJK font maps a few symbols to empty outlines.
FT_GlyphSlot render(std::initializer_list<FT_Face> faces, uint32_t code)
{
    // An empty outline is right for the ASCII space and the ideographic space. For other
    // characters it means trying the next font.
    const bool is_space = code == ' ' || code == 0x3000;
    for (const FT_Face face : faces)
        if (FT_Get_Char_Index(face, code) != 0 && FT_Load_Char(face, code, kRendering) == 0 &&
            (is_space || face->glyph->outline.n_contours > 0))
            return face->glyph;
    throw std::runtime_error("no glyph for code point " + std::to_string(code));
}

void append_cell(std::vector<bool> &pixels, FT_GlyphSlot glyph, int width)
{
    const FT_Bitmap &ink = glyph->bitmap;
    // The advance is in 64ths of a pixel: 896 is 14 pixels, which in a cell 16 wide leaves 1 on
    // the left.
    const int centring = (width - int(glyph->advance.x / 64)) / 2;
    const int left = keep_inside(centring + glyph->bitmap_left, int(ink.width), width);
    const int top = keep_inside(kBaselineRow - glyph->bitmap_top, int(ink.rows), kInkRows);
    for (int row = 0; row < FONT_HEIGHT; row++)
        for (int column = 0; column < width; column++) {
            const int x = column - left, y = row - top;
            const bool inside = row < kInkRows && x >= 0 && x < int(ink.width) && y >= 0 && y < int(ink.rows);
            // Eight pixels share a byte, the leftmost in the highest bit: x = 10 is byte 1 with
            // mask 0x20. The shift binds before &, and & before &&, so the buffer is read only for
            // positions inside the bitmap.
            pixels.push_back(inside && ink.buffer[y * ink.pitch + x / 8] & 0x80 >> x % 8);
        }
}

// Packs each run into one byte, colour flag and length together. Three blank pixels followed by
// two with ink become 3, then FONT_RUN_INK | 2. Runs carry on across rows and cells, and a stretch
// longer than FONT_RUN_LENGTH is split into several.
std::string encode_runs(const std::vector<bool> &pixels)
{
    std::string runs;
    for (size_t start = 0, length; start < pixels.size(); start += length) {
        length = 1;
        while (length < FONT_RUN_LENGTH && start + length < pixels.size() &&
               pixels[start + length] == pixels[start])
            length++;
        runs += char((pixels[start] ? FONT_RUN_INK : 0) | length);
    }
    // Every run has a length of at least 1, so no run byte is zero and the zero can mark the end.
    return runs + '\0';
}

void make_font(const std::string &ascii_file, const std::string &cjk_file, const std::string &symbol_file,
               const std::string &output)
{
    FT_Library library;
    require(FT_Init_FreeType(&library) == 0, "cannot start FreeType");
    const FT_Face ascii = open_face(library, ascii_file), cjk = open_face(library, cjk_file),
                  symbols = open_face(library, symbol_file);
    const std::vector<uint32_t> codes = code_points();
    std::vector<bool> pixels;
    // The cells are appended in the order of the codes, with a width that depends on the code
    // alone.
    for (const uint32_t code : codes)
        if (code <= '~')
            append_cell(pixels, render({ascii}, code), FONT_ASCII_WIDTH);
        else
            append_cell(pixels, render({cjk, symbols}, code), FONT_CJK_WIDTH);
    // Also releases the three faces. The pixels have been copied out of the glyph slots by now.
    FT_Done_FreeType(library);

    std::ofstream file(output, std::ios::binary);
    file.write(reinterpret_cast<const char *>(&kFontHeader), sizeof kFontHeader);
    file.write(reinterpret_cast<const char *>(codes.data()), codes.size() * sizeof codes[0]);
    // A stream that has failed stays failed, so this one check covers the two writes above as
    // well. The flush brings out errors that buffering would hide until the file closes.
    require(bool(file << encode_runs(pixels) << std::flush), "cannot write " + output);
}
} // namespace

int main(int argc, char **argv)
{
    try {
        // Checked inside the try block so that a wrong call ends like other errors, with the text
        // on stderr and exit code 1.
        require(argc == 5, "usage: make_font <monospace font> <CJK font> <symbol font> <output file>");
        make_font(argv[1], argv[2], argv[3], argv[4]);
        return 0;
    } catch (const std::exception &error) {
        fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
