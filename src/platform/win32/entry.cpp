// The DLL's entry point: process attach and detach run the library's own
// attach and detach, and a failed attach fails the load; thread attach and
// detach do nothing.
#include "platform/platform.h"
#include "platform/win32/module.h"
#include "platform/win32/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        win32_module_set(instance);
        // Without its process state the library cannot work: the load fails
        // (the loader then calls the process detach, which finds nothing).
        if (library_attach(instance) != 0) return FALSE;
        break;
    case DLL_PROCESS_DETACH: library_detach(); break;
    default: break;
    }
    return TRUE;
}
