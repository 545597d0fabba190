// Preloaded into the program under test: attaches the simulated devices before its main runs.

#include <unistd.h>

#include <thread>

#include "platform/log.h"
#include "sim/factory/clock.h"
#include "sim/factory/fm_radio.h"
#include "sim/factory/framebuffer.h"
#include "sim/factory/input_devices.h"
#include "sim/factory/link.h"
#include "sim/factory/radios.h"
#include "sim/factory/sysfs.h"

namespace
{
using namespace sim;

// The program never ends by itself, so it must not outlive the harness.
Message next_order(Link &link)
{
    std::optional<Message> message = link.receive();
    if (!message)
        _exit(EXIT_FAILURE);
    return *message;
}

// What it makes lives as long as the program's threads, which is for ever.
__attribute__((constructor)) void attach_board()
{
    static auto *const link = new Link(kLinkDescriptor);
    const Message board = next_order(*link);
    std::string_view description = board.body;

    const auto show = [](const Screen &screen) { link->send(MessageKind::Screen, pack_screen(screen)); };
    new Framebuffer(unpack<DisplayMode>(description), show);
    new SteppedClock(unpack<ClockSetting>(description));
    new Sysfs;
    new FmRadio;
    attach_radios();
    auto *const inputs = new InputDevices(unpack_rest<InputDescription>(description));
    platform_set_log_hook(
        [](void *, int, const char *, const char *line) { link->send(MessageKind::Log, line); }, nullptr);

    std::thread([inputs] {
        for (;;) {
            const Message order = next_order(*link);
            std::string_view body = order.body;
            const auto device = unpack<size_t>(body);
            inputs->inject(device, unpack_rest<input_event>(body));
        }
    }).detach();
}
} // namespace
