// The DLL's entry point: process attach and detach run the library's own
// attach and detach; thread attach and detach do nothing.
#include "platform/platform.h"
#include "platform/win32/module.h"
#include "platform/win32/win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)reserved;
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        win32_module_set(instance);
        library_attach(instance);
        break;
    case DLL_PROCESS_DETACH:
        library_detach();
        break;
    default:
        break;
    }
    return TRUE;
}
