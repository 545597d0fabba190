// What the frame of the program calls of the hardware tests.
#pragma once

#include <stdint.h>

// Each runs on the main thread, stores its verdict with save_test_result and returns an Answer.
int test_assisloop_start();
int test_bcamera_start();
int test_bt_start();
int test_charge_start();
int test_emmc_start();
int test_fcamera_start();
int test_fm_start();
int test_gps_start();
int test_gsensor_start();
int test_headset_start();
int test_key_start();
int test_lcd_start();
int test_led_start();
int test_lsensor_start();
int test_mainloop_start();
int test_multitouch_start();
int test_otg_start();
int test_receiver_start();
int test_rtc_start();
int test_sdcard_start();
int test_sim_start();
int test_tel_start();
int test_tp_start();
int test_vb_bl_start();
int test_wifi_start();

// Information screens; they store nothing.
int test_cali_info();
int test_phone_info_show();
int test_version_show();

// The checks that need no operator. Each stores and returns a TestResult.
int bt_background_result();
int gps_background_result();
int sdcard_background_result();
int test_sim_pretest();
int wifi_background_result();

// The radios; failures are negative.
void *modem_init_func(void *);
int eng_bt_scan_start();
int eng_wifi_scan_start();
int eng_wifi_close();
// Until the scan that is running has ended, or the time is up; false then.
bool eng_wifi_wait_scan_end(int64_t micros);
int gpsOpen();
int gpsClose();
