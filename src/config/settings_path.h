// The settings file's path beside the library, and its sibling files.
#ifndef TARVEX_CONFIG_SETTINGS_PATH_H
#define TARVEX_CONFIG_SETTINGS_PATH_H

#include "platform/platform.h"

enum { SETTINGS_PATH_MAX = 4096 };

// The settings file of the loaded library: its own path with the extension
// replaced by "ini", in UTF-8, into out (SETTINGS_PATH_MAX bytes). 0; 22
// when the module path cannot be had or converted, or is 4096 units or
// more; 36 when the result is 4096 bytes or more; 12 without memory. out is
// the empty text on failure.
u32 settings_path_from_module(char out[SETTINGS_PATH_MAX]);

// *out = the stored settings file path with its extension replaced (freed
// with free). 22 when no settings file path is stored or an argument is
// NULL; 12 without memory. The caller holds global_lock (or is at attach).
u32 settings_sibling_path(os_wchar** out, const os_wchar* extension);

#endif
