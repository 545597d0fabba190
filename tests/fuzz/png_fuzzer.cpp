// Takes each input both as a PNG file and as an image blob.
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "algorithm/core/bytes.h"
#include "qz/png.h"

namespace
{

constexpr size_t FIRST_CHUNK_AT = 8;
constexpr size_t CHUNK_DATA_AT = 8;
constexpr size_t CHUNK_OVERHEAD = 12;
constexpr size_t WIDTH_AT = 16;
constexpr size_t HEIGHT_AT = 20;

// Otherwise nearly every mutation would end at a checksum. A chunk that runs past the file stays cut
// short, but by less: libpng allocates and clears its stated length, up to 2 GiB, before reading it.
void mend_chunks(std::vector<uint8_t> &file)
{
    for (size_t at = FIRST_CHUNK_AT; at + CHUNK_DATA_AT <= file.size();) {
        const size_t length = load_be32(&file[at]);
        if (at + CHUNK_OVERHEAD + length > file.size()) {
            store_be32(&file[at], std::min(length, file.size()));
            return;
        }
        store_be32(&file[at + CHUNK_DATA_AT + length], crc32(0, &file[at + 4], 4 + length));
        at += CHUNK_OVERHEAD + length;
    }
}

// Images that are accepted but huge only cost time.
bool is_slow(const uint8_t *data, size_t size)
{
    if (size < HEIGHT_AT + 4)
        return false;
    const uint64_t pixels = uint64_t{load_be32(data + WIDTH_AT)} * load_be32(data + HEIGHT_AT);
    return pixels > 1 << 16 && pixels <= INT32_MAX;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int fd = memfd_create("png", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    uint8_t *result = nullptr;
    uint32_t result_size;

    if (qzpng_bir_to_pngfile(data, size, path.c_str()) == QZ_RC_OK &&
        qzpng_pngfile_to_bir(path.c_str(), &result, &result_size) != QZ_RC_OK)
        abort();
    qzpng_free(result);

    if (is_slow(data, size))
        return 0;
    std::vector<uint8_t> file(data, data + size);
    mend_chunks(file);
    if (ftruncate(fd, 0) != 0 || pwrite(fd, file.data(), size, 0) != static_cast<ssize_t>(size))
        abort();
    qzpng_pngfile_to_buffer(path.c_str(), size % 5, &result, nullptr, nullptr);
    qzpng_free(result);
    if (qzpng_pngfile_to_bir(path.c_str(), &result, &result_size) == QZ_RC_OK)
        qzpng_bir_to_pngfile(result, result_size, path.c_str());
    qzpng_free(result);
    return 0;
}
