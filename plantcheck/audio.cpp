// The microphone loops and the receiver.

#include "plantcheck/audio.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "plantcheck/cases.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/log.h"
#include "plantcheck/modem.h"
#include "plantcheck/results.h"
#include "plantcheck/ui.h"
#include "platform/path.h"

#define AUDIO_PIPE "/dev/pipe/mmi.audio.ctrl"
#define AUDIO_TEST_FILE "/system/media/engtest_sample.pcm"

namespace
{
constexpr int kMaxLoopVolume = 9;
constexpr int kRouteReceiver = 1;
// A full pipe gets this many more tries, this far apart.
constexpr int kPipeRetries = 100;
constexpr useconds_t kPipeRetryMicroseconds = 10 * 1000;
constexpr useconds_t kLoopSettleMicroseconds = 5 * 1000;

enum LoopMode { MAIN_LOOP = 1, AUXILIARY_LOOP = 3 };

sem_t receiver_done;

int run_loop_test(int id, const char *title, const char *text, LoopMode mode, int in_device)
{
    ui_draw_base();
    ui_draw_title(title);
    ui_clear_rows(2, 2);
    ui_set_palette_color(COLOR_WHITE);
    ui_print_rows(2, 0, text);
    fb_flip();
    at_cmd_audio_loop(0, 0, 0, 0, 0, 0);
    usleep(kLoopSettleMicroseconds);
    at_cmd_audio_loop(1, mode, 8, 2, 3, 0);
    at_cmd_change_outindevice(2, in_device);
    const int answer = ui_handle_button("成功", nullptr, "失败");
    at_cmd_audio_loop(0, mode, 8, 2, 3, 0);
    save_test_result(id, answer);
    return answer;
}

void *receiver_thread(void *argument)
{
    const int route = int(reinterpret_cast<intptr_t>(argument));
    if (route != kRouteReceiver) {
        LOGD("not receiver type t_mode=%d", route);
        return nullptr;
    }
    char command[160];
    snprintf(command, sizeof command,
             "out_devices_test=1;test_stream_route=%d;samplerate=44100;channels=2;filepath=%s;", route,
             AUDIO_TEST_FILE);
    LOGD("write:%s", command);
    SendAudioTestCmd(command, strlen(command));
    while (sem_wait(&receiver_done) != 0 && errno == EINTR) {
    }
    const char stop[] = "out_devices_test=0";
    SendAudioTestCmd(stop, strlen(stop));
    return nullptr;
}
} // namespace

int at_cmd_audio_loop(int enable, int mode, int volume, int type, int format, int delay)
{
    LOGD("zozaviz en:%d,mode:%d,vol:%d,type:%d,format:%d,delay:%d", enable, mode, volume, type, format, delay);
    char command[64];
    snprintf(command, sizeof command, "AT+SPVLOOP=%d,%d,%d,%d,%d,%d", enable, mode,
             volume > kMaxLoopVolume ? kMaxLoopVolume : volume, type, format, delay);
    modem_send_at(-1, command, nullptr, 0, 0);
    return 0;
}

int at_cmd_change_outindevice(int out, int in)
{
    LOGD("zozaviz:outdevice:%d,indevice:%d", out, in);
    char command[64];
    snprintf(command, sizeof command, "AT+SPVLOOP=4,,,,,,%d,%d", out, in);
    modem_send_at(-1, command, nullptr, 0, 0);
    return 0;
}

int SendAudioTestCmd(const char *text, size_t length)
{
    if (!text)
        return -1;
    const int fd = open(platform_path(AUDIO_PIPE).text, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        LOGE("open %s failed", AUDIO_PIPE);
        return -1;
    }
    size_t written = 0;
    ssize_t result = 0;
    for (int retries = 0; written < length;) {
        result = write(fd, text + written, length - written);
        if (result > 0) {
            written += size_t(result);
        } else if (result < 0 && (errno == EAGAIN || errno == EINTR) && retries++ < kPipeRetries) {
            LOGD("pipe_write_warning ret is %d", int(result));
            usleep(kPipeRetryMicroseconds);
        } else {
            LOGE("pipe write error ,bytes read is %d", int(result));
            break;
        }
    }
    close(fd);
    return written > 0 ? int(written) : int(result);
}

int test_mainloop_start()
{
    return run_loop_test(CASE_MAIN_LOOP, "- 回环主路测试", "麦克风与扬声器回路测试中...", MAIN_LOOP, 1);
}

int test_assisloop_start()
{
    return run_loop_test(CASE_AUXILIARY_LOOP, "- 回环辅路测试", "麦克风与SPK回路测试中...", AUXILIARY_LOOP, 2);
}

int test_receiver_start()
{
    ui_draw_base();
    ui_draw_title("- 听筒");
    ui_set_palette_color(COLOR_WHITE);
    ui_print_rows(2, 0, "听筒中正在播放...");
    fb_flip();
    sem_init(&receiver_done, 0, 0);
    pthread_t thread;
    errno = pthread_create(&thread, nullptr, receiver_thread, reinterpret_cast<void *>(intptr_t(kRouteReceiver)));
    const bool started = errno == 0;
    if (!started)
        LOGE("cannot start the receiver thread");
    const int answer = ui_handle_button("成功", nullptr, "失败");
    sem_post(&receiver_done);
    if (started)
        pthread_join(thread, nullptr);
    sem_destroy(&receiver_done);
    save_test_result(CASE_RECEIVER, answer);
    return answer;
}
