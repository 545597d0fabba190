// The FM radio behind "/dev/fm" in this process, while the object lives. The test sets it up and
// reads what it was asked through files under the path root, so it works across processes.
//
// kFmSettings holds lines "<name> <value>": "rssi <n>" (0 without it), "found <frequency>" (the
// frequency a seek finds, 1017 without it) and "fail <request>" for each request that is to fail:
//   power-up, power-down, tune, seek, rssi
// kFmJournal gets one line per request, in the order they came:
//   open, close, power-up band <b> space <s> freq <f>, power-down type <t>, tune band <b> space <s>
//   freq <f>, seek band <b> space <s> dir <d> threshold <t> freq <f>, rssi
#pragma once

#include <stdint.h>

namespace sim
{

constexpr char kFmSettings[] = "/sim/fm.settings";
constexpr char kFmJournal[] = "/sim/fm.journal";

class FmRadio
{
public:
    FmRadio();
    ~FmRadio();
    FmRadio(const FmRadio &) = delete;

private:
    int open();
    int ioctl(unsigned long request, uintptr_t argument);
};

} // namespace sim
