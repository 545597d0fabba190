#include "plantcheck/ui.h"

#include "plantcheck/input.h"
#include "plantcheck/log.h"
#include "plantcheck/threads.h"
#include "plantcheck/ui_events.h"

static void *input_thread(void *)
{
    EventState state = {};
    for (;;) {
        input_event event;
        const int fd = input_read_event(&event, false);
        ui_process_event(&state, fd, event);
    }
}

void ui_init()
{
    // Without a display the keys still work, and the operator can at least restart the phone.
    gfx_init();
    input_open_devices();
    const Layout layout = ui_layout();
    LOGD("zozaviz fb_w=%d, cols=%d", layout.width, layout.text_columns);
    LOGD("zozaviz fb_h=%d, text_rows=%d,text_tp_rows=%d,page_num=%d", layout.height,
         layout.height / UI_TEXT_ROW_HEIGHT, layout.text_tp_rows, layout.page_num);
    start_detached("the tick thread", ui_tick_thread);
    start_detached("the input thread", input_thread);
}
