#pragma once

// Keeps the previous log file and has the system log written to a new one.
void *test_printlog_thread(void *);
