// The modem's part in the start-up.
#pragma once

// Whether the kernel command line says that the modem is still shut down.
bool factrory_parse_cmdline();

// Blocks until the modem's control service reports it alive.
void detect_modem_control();

// Opens the two channels on which the modem talks unasked and drains them for ever, since the
// modem stalls when they fill up.
void test_tel_init();
