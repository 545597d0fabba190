// mount(2) as the program under test meets it: preloaded, it mounts nothing. Each call is journalled
// in kMountJournal, one line "<source> <target> <type> <flags>" with the phone's paths, and answers
// the error number in kMountError (0, a success, without it).
#pragma once

namespace sim
{

constexpr char kMountJournal[] = "/sim/mount.journal";
constexpr char kMountError[] = "/sim/mount.error";

} // namespace sim
