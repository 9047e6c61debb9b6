// The library's own module handle, as DllMain received it.
#ifndef TARVEX_PLATFORM_WIN32_MODULE_H
#define TARVEX_PLATFORM_WIN32_MODULE_H

#include "platform/win32/win32.h"

// Called by DllMain at process attach, before library_attach.
void win32_module_set(HMODULE module);

#endif
