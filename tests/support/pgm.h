// Reads the binary PGM prints of the shared test data.
#pragma once

#include <stdint.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

struct grey_image {
    int rows = 0, cols = 0;
    std::vector<uint8_t> pixels;

    uint8_t at(int row, int col) const { return pixels[size_t(row) * size_t(cols) + size_t(col)]; }

    // A window of the image; parts outside it are white.
    grey_image crop(int top, int left, int out_rows, int out_cols) const
    {
        grey_image out{out_rows, out_cols, std::vector<uint8_t>(size_t(out_rows) * size_t(out_cols), 255)};
        for (int r = 0; r < out_rows; r++)
            for (int c = 0; c < out_cols; c++)
                if (top + r >= 0 && top + r < rows && left + c >= 0 && left + c < cols)
                    out.pixels[size_t(r) * size_t(out_cols) + size_t(c)] = at(top + r, left + c);
        return out;
    }
};

inline std::optional<grey_image> load_pgm(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    grey_image image;
    int white = 0;
    if (!(file >> magic >> image.cols >> image.rows >> white) || magic != "P5" || white != 255 || image.rows <= 0 ||
        image.cols <= 0)
        return std::nullopt;
    file.get();
    image.pixels.resize(size_t(image.rows) * size_t(image.cols));
    if (!file.read(reinterpret_cast<char *>(image.pixels.data()), std::streamsize(image.pixels.size())))
        return std::nullopt;
    return image;
}
