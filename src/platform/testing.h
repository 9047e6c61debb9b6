// Test-only hooks of the platform layer; never exported.
#ifndef TARVEX_PLATFORM_TESTING_H
#define TARVEX_PLATFORM_TESTING_H

#include "platform/platform.h"

// Adds offset to every later os_tick value, so tests can reach the wrap.
void os_tick_set_offset(u32 offset);

// Points the root store and the chain engine of the posix backend at another
// PEM bundle (NULL: the distribution's CA bundle again). No effect on Windows,
// whose root store is the system's own.
void os_root_store_set_source(const char* pem_path);
// The bundle that os_root_store_set_source set, copied into out ("" when
// none is set, also on Windows), so that a test can put it back.
void os_root_store_get_source(char* out, u32 capacity);

// Points the posix registry stand-in at another root folder (NULL: the
// built-in root again). No effect on Windows, whose registry is the system's.
void os_registry_set_root(const char* root);

// Points the posix named mutexes' lock files at another folder (NULL: the
// built-in folder again). No effect on Windows.
void os_named_mutex_set_folder(const char* folder);

#endif
