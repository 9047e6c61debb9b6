// Turning a Windows or socket error number into a result code.
#ifndef TARVEX_FOUNDATION_OS_ERROR_H
#define TARVEX_FOUNDATION_OS_ERROR_H

#include "platform/platform.h"

// The result code for a Windows or socket error number: the errno-style
// code of its row in one fixed table, or default_code when the number has
// no row (0 and 1 included). Keeps no state; callable from any thread.
// Fetch the error on the thread whose call failed, before any other call.
u32 os_error_to_code(u32 os_error, u32 default_code);

#endif
