// The user interface: screen vocabulary (ui_draw.h), keys and verdicts (ui_keys.h), menus (ui_menu.h).
#pragma once

#include "plantcheck/graphics.h"
#include "plantcheck/ui_draw.h"
#include "plantcheck/ui_keys.h"
#include "plantcheck/ui_menu.h"

// Opens the display and the input devices and starts the threads that serve them. Once, after the
// configuration was read: the input thread consults it.
void ui_init();
