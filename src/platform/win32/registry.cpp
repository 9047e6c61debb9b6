// The machine registry (advapi32), read only.
#include <stdlib.h>

#include "platform/platform.h"
#include "platform/testing.h"
#include "platform/win32/win32.h"

// Opens keys under HKEY_LOCAL_MACHINE for querying values only, and returns errors directly
// instead of through GetLastError. An opened key is a heap record that owns its HKEY until
// os_registry_close.
struct os_registry_key {
    HKEY handle;
};

// The registry is the system's own; there is no root to move.
void os_registry_set_root(const char* root) { (void)root; }

u32 os_registry_open_machine_key(const os_wchar* subkey, os_registry_key** key) {
    *key = nullptr;
    HKEY handle = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subkey, 0, KEY_QUERY_VALUE, &handle);
    if (rc != ERROR_SUCCESS) return (u32)rc;
    os_registry_key* k = (os_registry_key*)malloc(sizeof *k);
    if (!k) {
        RegCloseKey(handle);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    k->handle = handle;
    *key = k;
    return 0;
}

u32 os_registry_query_value(os_registry_key* key, const os_wchar* name, void* buf, u32* size) {
    if (!key || !size) return ERROR_INVALID_HANDLE;
    DWORD len = *size;
    // len goes in as buf's capacity in bytes and comes out as the data's length: a null buf just
    // asks for the length, a short one gives ERROR_MORE_DATA. String data may lack its terminator.
    LONG rc = RegQueryValueExW(key->handle, name, nullptr, nullptr, (LPBYTE)buf, &len);
    *size = len;
    return (u32)rc;
}

void os_registry_close(os_registry_key* key) {
    if (!key) return;
    RegCloseKey(key->handle);
    free(key);
}
