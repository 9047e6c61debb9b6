// The Windows headers, included in the one order that works (Winsock 2
// before windows.h), for the win32 backend's own files only.
#ifndef TARVEX_PLATFORM_WIN32_H
#define TARVEX_PLATFORM_WIN32_H

#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#  define NOMINMAX
#endif
#include <winsock2.h>
#include <windows.h>

#endif
