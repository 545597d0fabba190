// The program's menus. Each but the root menu answers 0 when the operator goes back.
#pragma once

[[noreturn]] void show_root_menu();

int show_phone_info_menu();

// The enabled tests; the results are written after each one.
int show_phone_test_menu();
int show_pcba_test_menu();
int show_suggestion_test_menu();

// The stored results; choosing one runs its test again.
int show_phone_test_result();
int show_pcba_test_result();
int show_suggestion_test_result();
