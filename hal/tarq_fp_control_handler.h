// The sensor's kernel driver. Unless said otherwise, a call answers 0, or a negative number when the
// driver refuses a request.
#pragma once

#include <stdint.h>

void initializeParameter_tarq_fp_control_handler();
void set_fd(int fd);
int TarqOpenDriver();
int Tarq_setSPISpeed();
int TarqFP_EnableSPICLK();
int TarqFP_RESETPIN();

enum { SENSOR_MODE_NORMAL = 0, SENSOR_MODE_WOE = 1 };
int tarq_set_mode(int mode);

int SPI_Write_fingerprint_CMD(uint8_t command);
// Writes length / 2 (register, value) pairs, up to the first that fails.
int SPI_Write_fingerprint_REG_Vector(const uint8_t *pairs, int length);
// The request is {first byte, register, value out, 0}; only its first length bytes are sent, and it
// must have room for the value.
int SPI_Read_fingerprint_REG_Vector(uint8_t *request, int length);
int SPI_Read_fingerprint_CMD(uint8_t *request, int length);

int set_xy_trace();
// -2 for a failed command, -3 for a failed table.
int RegisterInitialization();

// Reads one frame of kPixels values. -2 when it fails; the frame is then unchanged.
int RawCapture(uint16_t *frame);

// Wake-on-event: low power, interrupt armed, wake lock released.
int TarqFP_WOEMODE();
int TarqFP_SENSINGMODE();
// Sleep until the finger interrupt and take the wake lock. 1, or -1 when the driver only reports errors.
int TarqFP_POLLWAIT();
int TarqFP_SwitchToWOE_WaitInerrupt();
int ThreadPause_WaitDriverINT();

// A kernel without wake locks is no failure: both answer 0.
int WakeLock();
int WakeUnLock();

int Tarq_InputKeyCode(int code);
// Toggles *state and sends the new one as key down (1) or key up (0).
int check_key_status(int *state);

// The smallest multiple of unit that is not below value.
uint32_t alignment(uint32_t value, uint32_t unit);
