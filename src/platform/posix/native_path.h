// UTF-16 paths as the UTF-8 strings the system calls take (posix backend
// only).
#ifndef TARVEX_PLATFORM_POSIX_NATIVE_PATH_H
#define TARVEX_PLATFORM_POSIX_NATIVE_PATH_H

#include "platform/platform.h"

// A new UTF-8 string (freed with free); NULL with the last error set: 87
// for a NULL path, 123 for one that is not valid UTF-16, 8 without memory.
char* native_path(const os_wchar* path);

#endif
