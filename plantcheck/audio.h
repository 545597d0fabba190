// The audio paths: the modem's microphone loops and the audio service's test pipe.
#pragma once

#include <stddef.h>

// Both ask the modem on the SIM 1 channel; a failure is logged only. Always 0.
int at_cmd_audio_loop(int enable, int mode, int volume, int type, int format, int delay);
int at_cmd_change_outindevice(int out, int in);

// Writes the text to the audio service's test pipe. Answers the bytes written, the result of the
// last write when none went out, or -1 without a text or a pipe.
int SendAudioTestCmd(const char *text, size_t length);
