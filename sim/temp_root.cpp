/*
 * Makes a temporary folder, names it in an environment variable as the path root, and removes both
 * at the end. Writes go through the host path below that folder.
 */
#include "sim/temp_root.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/path.h"
#include "platform/properties.h"

namespace fs = std::filesystem;

namespace sim
{

std::string read_file(const std::string &host_path)
{
    std::ostringstream bytes;
    bytes << std::ifstream(host_path, std::ios::binary).rdbuf();
    return bytes.str();
}

TempRoot::TempRoot() : folder_(fs::temp_directory_path() / "tarq-XXXXXX")
{
    // The call replaces the X's inside folder_ itself, so the variable can be set only afterwards.
    if (!mkdtemp(folder_.data()))
        throw std::runtime_error("cannot create " + folder_);
    setenv(PLATFORM_ROOT_VARIABLE, folder_.c_str(), 1);
}

TempRoot::~TempRoot()
{
    unsetenv(PLATFORM_ROOT_VARIABLE);
    // With an error code, remove_all reports failure without throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

bool TempRoot::exists(const std::string &path) const
{
    return fs::exists(host_path(path));
}

void TempRoot::write(const std::string &path, const std::string &bytes) const
{
    const fs::path file = host_path(path);
    fs::create_directories(file.parent_path());
    // Without the flush, a failed write could go unnoticed until the stream closes.
    if (!(std::ofstream(file, std::ios::binary) << bytes << std::flush))
        throw std::runtime_error("cannot write " + file.string());
}

void TempRoot::set_property(const std::string &key, const std::string &value) const
{
    // Rewrites the whole file with one more line; earlier lines for the same key stay.
    write(PLATFORM_PROPERTIES_FILE, read(PLATFORM_PROPERTIES_FILE) + key + "=" + value + "\n");
}

} // namespace sim
