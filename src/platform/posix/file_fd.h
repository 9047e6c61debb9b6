// The descriptor behind an os_file (posix backend only).
#ifndef TARVEX_PLATFORM_POSIX_FILE_FD_H
#define TARVEX_PLATFORM_POSIX_FILE_FD_H

#include "platform/platform.h"

// -1 for NULL.
int os_file_native_fd(os_file* file);

#endif
