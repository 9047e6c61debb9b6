// Error numbers: on Windows they are the system's own.
#include "platform/platform.h"
#include "platform/win32/win32.h"

u32 os_last_error(void) { return GetLastError(); }

void os_set_last_error(u32 error) { SetLastError(error); }

u32 os_socket_last_error(void) { return (u32)WSAGetLastError(); }

// Callers hand these numbers that already are Windows or Winsock errors.
u32 os_errno_to_windows(int err) { return (u32)err; }

u32 os_errno_to_winsock(int err) { return (u32)err; }
