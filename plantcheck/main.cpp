// plantcheck, the factory test program.

#include "plantcheck/config.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/log.h"
#include "plantcheck/log_capture.h"
#include "plantcheck/menus.h"
#include "plantcheck/modem_start.h"
#include "plantcheck/results.h"
#include "plantcheck/threads.h"
#include "plantcheck/ui.h"

int main()
{
    LOGD("==== factory test start ====");
    start_detached("the log capture", test_printlog_thread);
    if (factrory_parse_cmdline())
        detect_modem_control();
    start_detached("the modem initialisation", modem_init_func);

    parse_config();
    ui_init();
    ui_reset_background();
    test_tel_init();
    test_result_mkdir();
    read_bin();
    show_root_menu();
}
