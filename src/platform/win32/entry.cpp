// The DLL's entry point: process attach and detach run the library's own
// attach and detach, and a failed attach fails the load. A thread's detach
// frees what the statically linked libraries keep for that thread (a host's
// threads call in too, and the TLS library frees its per-thread state only
// when asked); thread attach does nothing.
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
    case DLL_THREAD_DETACH: library_thread_detach(); break;
    default: break;
    }
    return TRUE;
}
