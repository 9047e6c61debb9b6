// The library's own path.
#include "platform/win32/module.h"

#include "platform/platform.h"

static HMODULE own_module;

void win32_module_set(HMODULE module) { own_module = module; }

// The module that holds this code: the DLL when DllMain ran, otherwise
// (the static core inside a test program) whatever module contains it.
static HMODULE module_handle(void) {
    if (own_module) return own_module;
    HMODULE found = NULL;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCWSTR)(void*)&module_handle, &found))
        return NULL;
    return found;
}

u32 os_module_path(os_wchar* buf, u32 cap) {
    HMODULE module = module_handle();
    if (!module || !buf || cap == 0) return 0;
    DWORD n = GetModuleFileNameW(module, buf, cap);
    // Cut short: Windows XP (and wine) leave the buffer unterminated.
    if (n >= cap) {
        buf[cap - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return cap;
    }
    return n;
}
