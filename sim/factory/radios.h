// The radios of the board in this process: the "gps" and "bluetooth" hardware modules and the
// Wi-Fi driver with its supplicant. Each plays a script that the test writes under the path root
// before the program starts, calls back from threads of its own as the real ones do, and journals
// what it was asked, one line each, so that it works across processes. A radio without a script
// is absent.
//
// Scripts are lines of fields separated by tabs; "\t", "\n", "\\" and "\xNN" in a field stand for
// those bytes.
//
// kGpsScript:
//   fail <what>          init, start or interface (the device has none)
//   report <snr> ...     one satellite report, an SNR for each satellite listed
//   satellites <n> <snr> one report of n satellites with the same SNR
//   restart              the reports so far are for the first start, those that follow for the next
// While navigating, the reports of the start come in turn, then the last one again and again; the
// first has come when start returns.
// Journal: open, init, start, stop, cleanup, "report <n>" for each report of the script delivered.
//
// kBluetoothScript:
//   fail <what>          interface, init, enable or discovery
//   silent <what>        adapter (no state changes are reported) or discovery (it never stops)
//   ignore cancel        devices keep coming after a cancel
//   device <address> <name>  a device that the discovery finds, as "11:22:33:44:55:66"
// The discovery reports the devices in turn and stops after the last. Journal: open, init,
// callouts, enable, "scan-mode <length> <value>", start-discovery, cancel-discovery, disable,
// cleanup, alarm (when the wake alarm that enable sets has rung).
//
// kWifiScript:
//   loaded               the driver is loaded already
//   fail <what>          load, start, or "connect <n>" for the first n connection attempts
//   reply <command> <reply>  the reply to a command as sent; further lines for the same command
//                        give the replies that follow, the last one repeats; others reply "OK"
//   refuse <command>     the command fails
//   event <command> <event>  an event that the supplicant sends after replying to the command
// Journal: load, unload, start, stop, connect, close, "command <command>".
#pragma once

#include <string>
#include <vector>

namespace sim
{

constexpr char kGpsScript[] = "/sim/gps.script";
constexpr char kGpsJournal[] = "/sim/gps.journal";
constexpr char kBluetoothScript[] = "/sim/bluetooth.script";
constexpr char kBluetoothJournal[] = "/sim/bluetooth.journal";
constexpr char kWifiScript[] = "/sim/wifi.script";
constexpr char kWifiJournal[] = "/sim/wifi.journal";

using ScriptLine = std::vector<std::string>;

// The program's side.
std::vector<ScriptLine> read_script(const char *path);
void journal_line(const char *path, const std::string &line);
void attach_gps();
void attach_bluetooth();
void attach_wifi();
void attach_radios();

// The test's side: a script line with its fields escaped, and a journal's lines.
std::string script_line(const ScriptLine &fields);
std::vector<std::string> journal_of(const std::string &host_path);

} // namespace sim
