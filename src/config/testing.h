// Test-only hooks of the settings layer; never exported.
#ifndef TARVEX_CONFIG_TESTING_H
#define TARVEX_CONFIG_TESTING_H

#include "platform/platform.h"

// Called by the settings file reader with the file's path once the file's
// content is in hand and before its lines are applied, so that a test can
// change the file at that moment. NULL: none (the default).
void settings_file_set_read_hook(void (*hook)(const os_wchar* path));

#endif
