// The files are built and taken apart with zlib alone, so libpng is not its own judge.
#include "qz/png.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include "sim/temp_root.h"
#include "tests/support/exact_buffer.h"
#include "tests/support/failing_allocation.h"

namespace
{

using namespace std::string_literals;
using Bytes = std::vector<uint8_t>;

enum Colour : char { GREY = 0, RGB = 2, PALETTE = 3, GREY_ALPHA = 4, RGBA = 6 };

std::string be32(uint32_t value)
{
    return {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
}

std::string chunk(const std::string &type, const std::string &data)
{
    const std::string body = type + data;
    return be32(data.size()) + body +
           be32(crc32(0, reinterpret_cast<const Bytef *>(body.data()), body.size()));
}

std::string header_chunk(const std::string &text)
{
    return chunk("tEXt", "QZBIR\0"s + text);
}

std::string png_start(uint32_t width, uint32_t height, char depth = 8, Colour colour = GREY,
                      char interlace = 0)
{
    return "\x89PNG\r\n\x1A\n" +
           chunk("IHDR", be32(width) + be32(height) + std::string{depth, colour, 0, 0, interlace});
}

std::string png_rest(const std::vector<Bytes> &rows)
{
    Bytes raw;
    for (const Bytes &row : rows) {
        raw.push_back(0); // no filter
        raw.insert(raw.end(), row.begin(), row.end());
    }
    uLongf size = compressBound(raw.size());
    Bytes packed(size);
    compress2(packed.data(), &size, raw.data(), raw.size(), Z_BEST_SPEED);
    return chunk("IDAT", {packed.begin(), packed.begin() + size}) + chunk("IEND", "");
}

std::string black_png(uint32_t width, uint32_t height, const std::string &chunks = "")
{
    return png_start(width, height) + chunks + png_rest({height, Bytes(width)});
}

Bytes make_blob(Bytes start, uint8_t format, uint8_t width, uint8_t height, const Bytes &pixels)
{
    start.insert(start.end(), {0xAB, 0xCD, format, 0xEF, 1, 0xF4, 0, 0xFA, 0, width, 0, height});
    start.insert(start.end(), pixels.begin(), pixels.end());
    return start;
}

struct Png : testing::Test {
    void store(const std::string &file) { root.write("/image.png", file); }

    Bytes read_pixels(qzi_rc expected = QZ_RC_OK, uint32_t format = QZPNG_FORMAT_GREY8, uint32_t per_byte = 1)
    {
        uint8_t stale, *pixels = &stale;
        width = height = 1;
        EXPECT_EQ(qzpng_pngfile_to_buffer(path, format, &pixels, &width, &height), expected);
        return take(pixels, width * height / per_byte);
    }

    Bytes read_blob(qzi_rc expected = QZ_RC_OK)
    {
        uint8_t stale, *blob = &stale;
        uint32_t size = 1;
        EXPECT_EQ(qzpng_pngfile_to_bir(path, &blob, &size), expected);
        return take(blob, size);
    }

    qzi_rc write_blob(const ExactBuffer &blob)
    {
        return qzpng_bir_to_pngfile(blob.data(), blob.size(), path);
    }

    static Bytes take(uint8_t *buffer, uint32_t size)
    {
        const Bytes bytes(buffer, buffer + size);
        qzpng_free(buffer);
        return bytes;
    }

    sim::TempRoot root;
    const std::string host_path = root.host_path("/image.png");
    const char *const path = host_path.c_str();
    uint32_t width = 0, height = 0;
};

TEST_F(Png, GreyImageRoundTrips)
{
    Bytes pixels(64 * 144);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = i * i >> 3;
    ASSERT_EQ(qzpng_buffer_to_pngfile(pixels.data(), 64, 144, QZPNG_FORMAT_GREY8, path), QZ_RC_OK);
    const std::string start = png_start(64, 144) + chunk("sBIT", "\x08"), file = root.read("/image.png");
    EXPECT_EQ(file.substr(0, start.size()), start);
    EXPECT_EQ(file.substr(start.size() + 4, 4), "IDAT");
    EXPECT_EQ(read_pixels(), pixels);
    EXPECT_EQ(width, 64u);
    EXPECT_EQ(height, 144u);
}

TEST_F(Png, WriterUnpacksRowByRow)
{
    const struct {
        uint32_t format, width;
        Bytes packed, grey;
    } cases[] = {
        {1, 3, {0x9F, 0x60}, {255, 0, 0, 0, 255, 255}},
        {3, 3, {0xF9, 0x06}, {255, 0, 0, 0, 255, 255}},
        {1, 9, {0x01, 0x80, 0x80, 0x7F}, {0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}},
        {2, 3, {0x3A, 0xF1, 0x12, 0x34}, {48, 160, 240, 16, 32, 48}},
        {4, 3, {0x3A, 0xF1, 0x12, 0x34}, {160, 48, 16, 32, 16, 64}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(qzpng_buffer_to_pngfile(ExactBuffer(c.packed).data(), c.width, 2, c.format, path),
                  QZ_RC_OK);
        EXPECT_EQ(read_pixels(), c.grey) << c.format;
    }
}

TEST_F(Png, ReaderPacksOneContinuousStream)
{
    store(png_start(3, 3) + png_rest({{129, 128, 255}, {0x1F, 0x20, 0xC0}, {0x90, 0, 255}}));
    EXPECT_EQ(read_pixels(QZ_RC_OK, 1, 8), Bytes{0b10100110});
    EXPECT_EQ(read_pixels(QZ_RC_OK, 3, 8), Bytes{0b01100101});
    EXPECT_EQ(read_pixels(QZ_RC_OK, 2, 2), (Bytes{0x88, 0xF1, 0x2C, 0x90}));
    EXPECT_EQ(read_pixels(QZ_RC_OK, 4, 2), (Bytes{0x88, 0x1F, 0xC2, 0x09}));
    EXPECT_EQ(read_pixels(QZI_RC_INVALID_ARGUMENT, 5), Bytes{});
}

TEST_F(Png, ReadsRgbaPaletteAndInterlacedFiles)
{
    const std::string files[] = {
        png_start(2, 2, 8, RGBA) + png_rest({{10, 20, 31, 0, 255, 255, 255, 9}, {0, 0, 3, 255, 6, 0, 0, 0}}),
        png_start(2, 2, 8, PALETTE) + chunk("PLTE", std::string(768, 7)) + png_rest({{20, 255}, {1, 2}}),
        png_start(2, 2, 8, GREY, 1) + png_rest({{20}, {255}, {1, 2}}),
    };
    for (const std::string &file : files) {
        store(file);
        EXPECT_EQ(read_pixels(), (Bytes{20, 255, 1, 2}));
    }
}

TEST_F(Png, BadFilesAreRefusedSilently)
{
    const std::string good = black_png(4, 4), rest = png_rest({Bytes(32)});
    const std::string text = header_chunk(std::string(24, '0'));
    const struct {
        const char *what;
        std::string file;
        qzi_rc rc;
    } cases[] = {
        {"short signature", good.substr(0, 7), 1},
        {"wrong signature", "x" + good.substr(1), 1},
        {"cut in the header", good.substr(0, 20), 1},
        {"cut in the pixels", good.substr(0, 45), 1},
        {"wrong checksum", std::string(good).replace(19, 1, "\x03"), 1},
        {"too few rows", png_start(32, 2) + rest, 1},
        {"two header texts", black_png(4, 4, text + text), 5},
        {"16-bit grey", png_start(1, 1, 16) + rest, 13},
        {"RGB", png_start(1, 1, 8, RGB) + rest, 13},
        {"row size of RGBA", png_start(1, 1, 16, GREY_ALPHA) + rest, 13},
        {"row size of grey", png_start(1, 1, 4) + rest, 13},
        {"size wraps 32 bits", png_start(32768, 32768, 8, RGBA) + rest, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        store(c.file);
        testing::internal::CaptureStderr();
        EXPECT_EQ(read_pixels(c.rc), Bytes{});
        EXPECT_EQ(read_blob(c.rc), Bytes{});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

TEST_F(Png, BlobRoundTripsWithItsHeader)
{
    for (const Bytes &blob : {make_blob({0xC3, 14}, 1, 8, 2, {0xA5, 0x0F}),
                              make_blob({0xC3, 0x81, 212}, 0, 20, 10, Bytes(200, 77))}) {
        EXPECT_EQ(write_blob(blob), QZ_RC_OK);
        EXPECT_EQ(read_blob(), blob);
    }
    EXPECT_NE(root.read("/image.png").find(header_chunk("abcd00ef01f400fa0014000a")), std::string::npos);
}

TEST_F(Png, FileWithoutHeaderTextGetsADefaultHeader)
{
    const struct {
        uint32_t width, height;
        Bytes start;
    } cases[] = {{96, 96, {0xC3, 0x82, 0x24, 0x0C, 0, 0, 0, 0, 0, 0xFA, 0, 0xFA, 0, 96, 0, 96}},
                 {96, 144, {0xC3, 0x82, 0x36, 0x0C, 0, 0, 0, 0, 1, 0xF4, 1, 0xF4, 0, 96, 0, 144}}};
    for (auto c : cases) {
        store(black_png(c.width, c.height, chunk("tEXt", "Title\0x"s)));
        c.start.resize(c.start.size() + c.width * c.height);
        EXPECT_EQ(read_blob(), c.start);
    }
}

TEST_F(Png, ImagesWithoutAValidHeaderGivePixelsButNoBlob)
{
    std::vector<std::string> files = {black_png(65536, 1), black_png(4096, 4096)};
    for (const char *text : {"", "0000000001F401F400010001", "0000000001f401f40001000",
                             "0000000001f401f4000100010", "0000050001f401f400010001"})
        files.push_back(black_png(1, 1, header_chunk(text)));
    for (const std::string &file : files) {
        SCOPED_TRACE(&file - files.data());
        store(file);
        EXPECT_EQ(read_blob(QZI_RC_INVALID_PARAMETER), Bytes{});
        EXPECT_FALSE(read_pixels().empty());
    }
}

TEST_F(Png, MalformedBlobsAreRefusedWithoutReadingPastThem)
{
    const Bytes pixels(4), good = make_blob({0xC3, 16}, 0, 2, 2, pixels);
    std::vector<Bytes> blobs = {
        make_blob({0xC4, 16}, 0, 2, 2, pixels),
        make_blob({0xC3, 0x80}, 0, 2, 2, pixels),
        make_blob({0xC3, 0x84, 0, 0, 0, 16}, 0, 2, 2, pixels),
        make_blob({0xC3, 11}, 0, 2, 2, pixels),
        make_blob({0xC3, 15}, 0, 2, 2, pixels),
        make_blob({0xC3, 17}, 0, 2, 2, pixels),
        make_blob({0xC3, 16}, 2, 2, 2, pixels),
        make_blob({0xC3, 16}, 1, 9, 3, pixels),
        {0xC3, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF},
    };
    for (size_t size = 0; size < good.size(); size++)
        blobs.emplace_back(good.begin(), good.begin() + size);
    for (const Bytes &blob : blobs)
        EXPECT_EQ(write_blob(blob), QZI_RC_INVALID_RECORD) << testing::PrintToString(blob);
    EXPECT_FALSE(root.exists("/image.png"));
}

TEST_F(Png, BadArgumentsAndFailedWritesAreReported)
{
    const uint8_t pixel = 0;
    uint8_t *out;
    const struct {
        const uint8_t *pixels;
        uint32_t width, height, format;
        const char *path;
        qzi_rc rc;
    } cases[] = {{nullptr, 1, 1, 0, path, 14},       {&pixel, 1, 1, 0, nullptr, 14},
                 {&pixel, 1, 1, 5, path, 14},        {&pixel, 0, 1, 0, path, 1},
                 {&pixel, 65536, 65536, 0, path, 9}, {&pixel, 1, 1, 0, "/dev/null/x", 8},
                 {&pixel, 1, 1, 0, "/dev/full", 1}};
    for (const auto &c : cases)
        EXPECT_EQ(qzpng_buffer_to_pngfile(c.pixels, c.width, c.height, c.format, c.path), c.rc) << &c - cases;
    // Wider than libpng allows, so the error comes by its jump.
    EXPECT_EQ(qzpng_buffer_to_pngfile(&pixel, 2000000, 1, 0, "/dev/null"), QZI_RC_INVALID_INPUT);

    read_pixels(QZI_RC_FILE_OPEN);
    EXPECT_EQ(qzpng_bir_to_pngfile(nullptr, 20, path), QZI_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qzpng_pngfile_to_buffer(path, 0, nullptr, nullptr, nullptr), QZI_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qzpng_pngfile_to_bir(path, &out, nullptr), QZI_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qzpng_initialize(1, 1), QZI_RC_RESERVED_ARGUMENT);
    EXPECT_EQ(qzpng_initialize(0, 1), QZI_RC_INVALID_ARGUMENT);
    EXPECT_EQ(qzpng_initialize(0, 0), QZ_RC_OK);
}

TEST_F(Png, SurvivesOutOfMemory)
{
    expect_survives_out_of_memory([&] {
        uint8_t *blob = nullptr;
        uint32_t size;
        qzi_rc rc = write_blob(make_blob({0xC3, 13}, 0, 1, 1, {7}));
        if (rc == QZ_RC_OK)
            rc = qzpng_pngfile_to_bir(path, &blob, &size);
        qzpng_free(blob);
        return rc != QZ_RC_OUT_OF_MEMORY;
    });
}

} // namespace
