// The operator touches every cell along the border, or drags two squares together with two fingers.
// A worker reads the controller while the input thread goes on serving the keys, so the squares of
// the bar are blocked and only volume down, power and back answer besides the worker.

#include "plantcheck/touch_tests.h"

#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

#include "plantcheck/cases.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/input.h"
#include "plantcheck/log.h"
#include "plantcheck/results.h"
#include "plantcheck/ui.h"
#include "platform/device.h"

namespace
{
constexpr const char *kControllers[] = {
    "focaltech_ts", "msg2xxx", "gt1x", "focaltech_ts", "msg2133_ts", "mip4_ts", "goodix_ts", "icn85xx_ts",
};
constexpr int kWaitMilliseconds = 1000;
constexpr int kColumns = 6, kRows = 12, kCells = 2 * kRows + 2 * kColumns;
constexpr int kCellsDoneAtStart = 4;
constexpr int kStrokeStep = 20;

struct Point {
    int x, y;
};

struct Cell {
    int x0, y0, x1, y1; // corners, both included
    bool done;
};

// Written by the main thread before the worker starts and after it ended.
std::atomic<bool> running;
UiTest running_test;

struct {
    int w, h;
    Cell cells[kCells];
    int count;
} grid;

struct Controller {
    int fd;
    input_absinfo x_range, y_range;
};

// Opens the controller and reads its ranges; a failure posts fail and answers false.
bool open_controller(Controller *controller, int case_id, bool multitouch)
{
    controller->fd = open_touch_controller();
    if (controller->fd < 0) {
        LOGD("[%s]: open %s fail", multitouch ? "multitouch" : "tp", "touch controller");
        // Its own case: the other touch test has a result of its own.
        save_test_result(case_id, RESULT_FAIL);
        ui_post_result_key(running_test, ANSWER_FAIL);
        return false;
    }
    // A maximum of 0, or one not above the minimum, would divide by zero.
    if (!input_axis_range(controller->fd, ABS_MT_POSITION_X, &controller->x_range) ||
        !input_axis_range(controller->fd, ABS_MT_POSITION_Y, &controller->y_range)) {
        LOGE("zozaviz can not get absinfo");
        device_close(controller->fd);
        ui_post_result_key(running_test, ANSWER_FAIL);
        return false;
    }
    LOGD("zozaviz reading x %d..%d, y %d..%d", controller->x_range.minimum, controller->x_range.maximum,
         controller->y_range.minimum, controller->y_range.maximum);
    return true;
}

// Waits up to a second for one event. False without one; a device that is gone ends the wait too.
bool next_event(int fd, input_event *event, bool *gone)
{
    pollfd request = {fd, POLLIN, 0};
    const int ready = device_poll(&request, 1, kWaitMilliseconds);
    if (ready <= 0)
        return false;
    if (read(fd, event, sizeof *event) == ssize_t(sizeof *event))
        return true;
    LOGE("the touch controller is gone");
    *gone = true;
    return false;
}

void log_synchronisation(const input_event &event, const char *end)
{
    if (event.type != EV_SYN)
        return;
    if (event.code == SYN_REPORT)
        LOGD("zozaviz SYN_RP:%d%s", event.value, end);
    else if (event.code == SYN_MT_REPORT)
        LOGD("zozaviz SYN_MT_RP:%d%s", event.value, end);
}

// Reads events while the test runs and hands each to the worker's step; then posts fail (the test
// has ended, so nothing hears it) and closes the device.
void follow_controller(const Controller &controller, void (*step)(const Controller &, const input_event &))
{
    bool gone = false;
    while (running && !gone) {
        input_event event;
        if (next_event(controller.fd, &event, &gone))
            step(controller, event);
    }
    ui_post_result_key(running_test, ANSWER_FAIL);
    device_close(controller.fd);
}

void draw_outline(const Cell &cell, int colour)
{
    ui_set_palette_color(colour);
    gfx_fill_rect(cell.x0, cell.y0, cell.x1 + 1, cell.y0 + 1);
    gfx_fill_rect(cell.x0, cell.y1, cell.x1 + 1, cell.y1 + 1);
    gfx_fill_rect(cell.x0, cell.y0, cell.x0 + 1, cell.y1 + 1);
    gfx_fill_rect(cell.x1, cell.y0, cell.x1 + 1, cell.y1 + 1);
}

// The touch panel worker's own.
struct {
    int x, y;
    Point previous;
} stroke;

void tp_step(const Controller &controller, const input_event &event)
{
    log_synchronisation(event, "");
    if (event.type != EV_ABS)
        return;
    if (event.code == ABS_MT_POSITION_X) {
        stroke.x = touch_to_pixels(event.value, controller.x_range, fb_width());
        LOGD("zozavizqvtX:%d", stroke.x);
    } else if (event.code == ABS_MT_POSITION_Y) {
        stroke.y = touch_to_pixels(event.value, controller.y_range, fb_height());
        LOGD("zozavizqvtY:%d", stroke.y);
        const Point &last = stroke.previous;
        if (abs(stroke.x - last.x) <= kStrokeStep && abs(stroke.y - last.y) <= kStrokeStep)
            return;
        ui_set_palette_color(COLOR_WHITE);
        if (last.x != 0 && last.y != 0)
            ui_draw_line(last.x, last.y, stroke.x, stroke.y);
        area_rectangle_check(stroke.x, stroke.y);
        fb_flip();
        LOGD("zozavizqvt %d-%d", stroke.x, stroke.y);
        stroke.previous = {stroke.x, stroke.y};
    }
}

// The multitouch worker's own.
struct {
    int half, side; // of a square
    Point home_a, home_b;
    Point p1, p2;
    Point previous;
    Point current;
    bool started;
    bool x_pending;
    bool has_candidate1, has_candidate2;
    Point candidate1, candidate2;
} boxes;

bool near(Point point, Point centre, int distance)
{
    return abs(point.x - centre.x) <= distance && abs(point.y - centre.y) <= distance;
}

bool near_home(Point point)
{
    return near(point, boxes.home_a, boxes.half) || near(point, boxes.home_b, boxes.half);
}

void follow_two_fingers(Point point)
{
    const Point last = boxes.previous;
    const int w = fb_width(), h = fb_height();
    if (!boxes.started) {
        if (abs(point.x - last.x) > w - 3 * boxes.side && abs(point.y - last.y) > h / 2 && near_home(point) &&
            near_home(last)) {
            boxes.p1 = last;
            boxes.p2 = point;
            multitouch_draw_boxes(boxes.p1.x, boxes.p1.y, boxes.p2.x, boxes.p2.y);
            LOGD("zozavizqvt cur:%0x-%0x,last:%0x-%0x \n", point.x, point.y, last.x, last.y);
            boxes.started = true;
        }
        return;
    }
    if (near(point, boxes.p1, boxes.side)) {
        boxes.candidate1 = point;
        boxes.has_candidate1 = true;
    } else if (near(point, boxes.p2, boxes.side)) {
        boxes.candidate2 = point;
        boxes.has_candidate2 = true;
    }
    if (boxes.has_candidate1 && boxes.has_candidate2) {
        boxes.p1 = boxes.candidate1;
        boxes.p2 = boxes.candidate2;
        boxes.has_candidate1 = boxes.has_candidate2 = false;
        multitouch_draw_boxes(boxes.p1.x, boxes.p1.y, boxes.p2.x, boxes.p2.y);
        if (abs(boxes.p1.x - boxes.p2.x) < h / 4 && abs(boxes.p1.y - boxes.p2.y) < h / 2)
            ui_post_result_key(running_test, ANSWER_PASS);
    }
    LOGD("zozavizqvt draw_point1:%0x-%0x,draw_point2:%0x-%0x \n", boxes.p1.x, boxes.p1.y, boxes.p2.x,
         boxes.p2.y);
}

void multitouch_step(const Controller &controller, const input_event &event)
{
    log_synchronisation(event, "\n");
    if (event.type == EV_SYN)
        boxes.x_pending = false;
    if (event.type != EV_ABS)
        return;
    if (event.code == ABS_MT_POSITION_X) {
        boxes.current.x = touch_to_pixels(event.value, controller.x_range, fb_width());
        boxes.x_pending = true;
        LOGD("zozavizqvtX:%0x\n", boxes.current.x);
    } else if (event.code == ABS_MT_POSITION_Y) {
        boxes.current.y = touch_to_pixels(event.value, controller.y_range, fb_height());
        LOGD("zozavizqvtY:%0x\n", boxes.current.y);
        if (!boxes.x_pending)
            return;
        const Point point = boxes.current;
        LOGD("zozavizqvt cur:%0x-%0x\n", point.x, point.y);
        if (boxes.previous.x != 0 && boxes.previous.y != 0)
            follow_two_fingers(point);
        boxes.previous = point;
    } else {
        boxes.x_pending = false;
    }
}

void draw_instruction()
{
    ui_draw_base();
    ui_draw_title("- 多点触摸");
    ui_set_palette_color(COLOR_GREEN);
    ui_print_rows(2, 0, "请通过两点触摸同时移动两个方框,使之靠近");
}

// Runs the worker while ui_handle_button waits with no squares, and answers what it gave.
int wait_for_worker(void *(*worker)(void *))
{
    running_test = ui_begin_test();
    running = true;
    pthread_t thread;
    const bool started = pthread_create(&thread, nullptr, worker, nullptr) == 0;
    if (!started)
        LOGE("cannot start the worker");
    const int answer = ui_handle_button(nullptr, nullptr, nullptr);
    running = false;
    if (started)
        pthread_join(thread, nullptr);
    ui_end_test();
    return answer;
}
} // namespace

int open_touch_controller()
{
    for (const char *name : kControllers) {
        const int fd = open_input_by_name(O_RDONLY, name);
        if (fd >= 0)
            return fd;
    }
    return -1;
}

int touch_to_pixels(int value, const input_absinfo &range, int pixels)
{
    return int((int64_t(value) - range.minimum) * pixels / (int64_t(range.maximum) - range.minimum));
}

void area_rectangle_init()
{
    const int width = fb_width(), height = fb_height();
    const int w = width / kColumns, h = height / kRows;
    LOGD("width=%d, height=%d", width, height);
    LOGD("rect_w=%d, rect_h=%d", w, h);
    grid.w = w;
    grid.h = h;
    for (int i = 0; i < kRows; i++) {
        grid.cells[i] = {0, i * h, w, (i + 1) * h, false};
        grid.cells[kRows + i] = {width - w, i * h, width - 1, (i + 1) * h, false};
    }
    for (int j = 0; j < kColumns; j++) {
        // The corners of the rows lie on those of the columns.
        const bool corner = j == 0 || j == kColumns - 1;
        grid.cells[2 * kRows + j] = {j * w, 0, (j + 1) * w, h, corner};
        grid.cells[2 * kRows + kColumns + j] = {j * w, (kRows - 1) * h, (j + 1) * w, kRows * h, corner};
    }
    for (const Cell &cell : grid.cells)
        draw_outline(cell, COLOR_RED);
    grid.count = kCellsDoneAtStart;
}

void area_rectangle_check(int x, int y)
{
    const int width = fb_width(), w = grid.w, h = grid.h;
    int index = -1;
    if (y >= 0 && x >= 0 && x <= w) {
        if (y / h < kRows)
            index = y / h;
    } else if (y >= 0 && x >= width - w && x < width) {
        if (y / h < kRows)
            index = kRows + y / h;
    } else if (x >= 0 && x / w < kColumns) {
        if (y >= 0 && y <= h)
            index = 2 * kRows + x / w;
        else if (y >= (kRows - 1) * h && y <= kRows * h)
            index = 2 * kRows + kColumns + x / w;
    }
    if (index >= 0 && !grid.cells[index].done) {
        grid.cells[index].done = true;
        draw_outline(grid.cells[index], COLOR_GREEN);
        grid.count++;
        LOGD("rect_cnt=%d", grid.count);
    }
    if (grid.count >= kCells)
        ui_post_result_key(running_test, ANSWER_PASS);
}

int area_rectangle_count()
{
    return grid.count;
}

void *tp_thread(void *)
{
    Controller controller;
    if (!open_controller(&controller, CASE_TOUCH_PANEL, false))
        return nullptr;
    stroke = {};
    follow_controller(controller, tp_step);
    return nullptr;
}

void *multitouch_thread(void *)
{
    Controller controller;
    if (!open_controller(&controller, CASE_MULTITOUCH, true))
        return nullptr;
    follow_controller(controller, multitouch_step);
    return nullptr;
}

void multitouch_draw_boxes(int ax, int ay, int bx, int by)
{
    ui_set_palette_color(COLOR_BACKGROUND);
    gfx_fill_rect(0, 0, fb_width(), fb_height());
    draw_instruction();
    ui_set_palette_color(COLOR_YELLOW);
    const int half = fb_height() / 16;
    gfx_fill_rect(ax - half, ay - half, ax + half, ay + half);
    gfx_fill_rect(bx - half, by - half, bx + half, by + half);
    fb_flip();
}

int test_tp_start()
{
    ui_flags.bar_blocked = true;
    ui_draw_base();
    area_rectangle_init();
    fb_flip();
    const int answer = wait_for_worker(tp_thread);
    save_test_result(CASE_TOUCH_PANEL, answer);
    ui_flags.bar_blocked = false;
    return answer;
}

int test_multitouch_start()
{
    const int w = fb_width(), h = fb_height();
    boxes = {};
    boxes.half = h / 16;
    boxes.side = h / 8;
    boxes.home_a = {w - h / 8, h / 4};
    boxes.home_b = {h / 8, h - h / 8};
    boxes.p1 = boxes.home_a;
    boxes.p2 = boxes.home_b;
    ui_flags.bar_blocked = true;
    multitouch_draw_boxes(boxes.p1.x, boxes.p1.y, boxes.p2.x, boxes.p2.y);
    const int answer = wait_for_worker(multitouch_thread);
    ui_flags.bar_blocked = false;
    save_test_result(CASE_MULTITOUCH, answer);
    return answer;
}
