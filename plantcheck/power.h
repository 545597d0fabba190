// The two ways out of the program. Each returns, with -1, only when it failed.
#pragma once

int phone_reboot();

// Factory reset: restarts into the recovery system with the order to wipe the user's data.
int phone_shutdown();
