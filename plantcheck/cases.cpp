#include "plantcheck/cases.h"

#include <initializer_list>

#include "plantcheck/auto_run.h"
#include "plantcheck/config.h"
#include "plantcheck/hardware_tests.h"
#include "plantcheck/menus.h"
#include "plantcheck/power.h"

namespace
{
constexpr CaseList list_of(std::initializer_list<TestCase> rows)
{
    CaseList list = {};
    for (const TestCase &row : rows)
        list.rows[list.count++] = row;
    return list;
}

constexpr CaseList main_table(CaseId vibrator_and_backlight)
{
    return list_of({
        {CASE_LCD, "- 屏幕", test_lcd_start},
        {CASE_TOUCH_PANEL, "- 触摸屏", test_tp_start},
        {CASE_MULTITOUCH, "- 多点触摸", test_multitouch_start},
        {vibrator_and_backlight, "- 震动和背光", test_vb_bl_start},
        {CASE_LED, "- LED指示灯", test_led_start},
        {CASE_KEYS, "- 按键", test_key_start},
        {CASE_FRONT_CAMERA, "- 前置摄像头", test_fcamera_start},
        {CASE_BACK_CAMERA, "- 后置摄像头", test_bcamera_start},
        {CASE_MAIN_LOOP, "- 回环主路测试", test_mainloop_start},
        {CASE_AUXILIARY_LOOP, "- 回环辅路测试", test_assisloop_start},
        {CASE_RECEIVER, "- 听筒", test_receiver_start},
        {CASE_CHARGE, "- 充电", test_charge_start},
        {CASE_SD_CARD, "- 存储卡", test_sdcard_start},
        {CASE_EMMC, "- EMMC", test_emmc_start},
        {CASE_SIM, "- SIM卡", test_sim_start},
        {CASE_RTC, "- 实时时钟", test_rtc_start},
        {CASE_HEADSET, "- 耳机", test_headset_start},
        {CASE_FM, "- 收音机", test_fm_start},
        {CASE_ACCELERATION, "- 加速度传感器", test_gsensor_start},
        {CASE_LIGHT_SENSOR, "- 光距离传感器", test_lsensor_start},
        {CASE_BLUETOOTH, "- 蓝牙", test_bt_start},
        {CASE_WIFI, "- WIFI无线网络", test_wifi_start},
        {CASE_GPS, "- GPS定位", test_gps_start},
    });
}

// The main table with the two tests that give two verdicts split into two rows each.
constexpr CaseList result_rows()
{
    CaseList list = {};
    for (const TestCase &row : main_table(CASE_VIBRATOR)) {
        if (row.id == CASE_VIBRATOR) {
            list.rows[list.count++] = {CASE_VIBRATOR, "- 震动", row.run};
            list.rows[list.count++] = {CASE_BACKLIGHT, "- 背光", row.run};
        } else {
            list.rows[list.count++] = row;
        }
        if (row.id == CASE_BACK_CAMERA)
            list.rows[list.count++] = {CASE_FLASH, "- 闪光灯", row.run};
    }
    return list;
}
} // namespace

constexpr CaseList kAutomaticCases = main_table(CASE_BACKLIGHT);
constexpr CaseList kSingleCases = main_table(CASE_VIBRATOR);
constexpr CaseList kResultRows = result_rows();

constexpr CaseList kSuggestedCases = list_of({
    {CASE_TELEPHONE, "- 电话测试", test_tel_start},
    {CASE_OTG, "- OTG测试", test_otg_start},
});

constexpr CaseList kBackgroundCases = list_of({
    {CASE_SD_CARD, "- 存储卡", sdcard_background_result},
    {CASE_SIM, "- SIM卡", test_sim_pretest},
    {CASE_WIFI, "- WIFI无线网络", wifi_background_result},
    {CASE_BLUETOOTH, "- 蓝牙", bt_background_result},
    {CASE_GPS, "- GPS定位", gps_background_result},
});

constexpr CaseList kInformationRows = list_of({
    {0, "- RF CALI测试", test_cali_info},
    {0, "- 软件版本信息", test_version_show},
    {0, "- 手机信息测试", test_phone_info_show},
});

constexpr CaseList kRootRows = list_of({
    {0, "- PCBA自动测试", PCBA_auto_all_test},
    {0, "- 整机自动测试", auto_all_test},
    {0, "- PCBA单项测试", show_pcba_test_menu},
    {0, "- 整机单项测试", show_phone_test_menu},
    {0, "- 建议抽测项", show_suggestion_test_menu},
    {0, "- 手机信息", show_phone_info_menu},
    {0, "- PCBA测试结果", show_pcba_test_result},
    {0, "- 整机测试结果", show_phone_test_result},
    {0, "- 抽测项结果", show_suggestion_test_result},
    {0, "< 重启", phone_reboot},
    {0, "< 恢复出厂设置", phone_shutdown},
});

CaseList enabled_cases(const CaseList &table, bool bare_board)
{
    CaseList list = {};
    for (const TestCase &row : table)
        if (is_case_enabled(row.id) && !(bare_board && row.id == CASE_LCD))
            list.rows[list.count++] = row;
    return list;
}

const TestCase *find_case(const CaseList &table, int id)
{
    for (const TestCase &row : table)
        if (row.id == id)
            return &row;
    return nullptr;
}

const char *title_of(int (*run)())
{
    for (const CaseList *table : {&kSingleCases, &kSuggestedCases, &kInformationRows})
        for (const TestCase &row : *table)
            if (row.run == run)
                return row.title;
    return "";
}
