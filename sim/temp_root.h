#pragma once

#include <string>

namespace sim
{

// The bytes of a host file; empty when it cannot be read.
std::string read_file(const std::string &host_path);

// A fresh folder that is the path root of this process and its children while the object lives.
// Make it before starting threads and destroy it after they have ended: it changes the environment.
class TempRoot
{
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;

    // The arguments below are paths of the phone.
    std::string host_path(const std::string &path) const { return folder_ + path; }
    bool exists(const std::string &path) const;
    std::string read(const std::string &path) const { return read_file(host_path(path)); }
    // Creates missing parent folders.
    void write(const std::string &path, const std::string &bytes) const;
    void set_property(const std::string &key, const std::string &value) const;

private:
    std::string folder_;
};

} // namespace sim
