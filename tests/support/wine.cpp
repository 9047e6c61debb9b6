/*
 * Detects wine by an export of the loaded ntdll; elsewhere the answer is false.
 */
#include "support/wine.h"

#ifdef _WIN32
#  include <windows.h>

bool running_under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}
#else
bool running_under_wine() { return false; }
#endif
