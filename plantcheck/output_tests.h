// The display, vibrator, backlight, LED and key tests, and the attributes they drive.
#pragma once

#define LCD_BACKLIGHT_FOLDER "/sys/class/backlight/vexa_backlight"
#define KEY_BACKLIGHT_FOLDER "/sys/class/leds/keyboard-backlight"
#define VIBRATOR_FILE "/sys/class/timed_output/vibrator/enable"
#define LED_FILE(colour) "/sys/class/leds/" colour "/brightness"

// The maxima: 0 when the file cannot be read, -1 when it cannot be opened.
int max_lcd_backlight();
int max_key_backlight();

// Each answers 0, or -1 when the attribute cannot be opened or written.
int en_lcd_backlight(int level);
int en_key_backlight(int level);
int enable_vibrator(int milliseconds);
int ledSetValue_red(int level);
int ledSetValue_green(int level);
int ledSetValue_blue(int level);

void *led_thread(void *);
