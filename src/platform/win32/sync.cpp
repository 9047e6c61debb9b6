// Critical sections and auto-reset events.
#include <stdlib.h>

#include "platform/platform.h"
#include "platform/win32/win32.h"

struct os_lock {
    CRITICAL_SECTION section;
};

os_lock* os_lock_create(void) {
    os_lock* lock = (os_lock*)malloc(sizeof(os_lock));
    if (!lock) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    InitializeCriticalSection(&lock->section);
    return lock;
}

void os_lock_destroy(os_lock* lock) {
    if (!lock) return;
    DeleteCriticalSection(&lock->section);
    free(lock);
}

void os_lock_enter(os_lock* lock) { EnterCriticalSection(&lock->section); }

void os_lock_leave(os_lock* lock) { LeaveCriticalSection(&lock->section); }

// The event is the handle itself.
static HANDLE event_handle(os_event* event) { return (HANDLE)event; }

os_event* os_event_create(void) {
    HANDLE h = CreateEventW(NULL, FALSE, FALSE, NULL);
    return (os_event*)h;  // NULL on failure, with the last error set
}

void os_event_destroy(os_event* event) {
    if (event) CloseHandle(event_handle(event));
}

void os_event_set(os_event* event) { SetEvent(event_handle(event)); }

u32 os_event_wait(os_event* event, u32 timeout_ms) {
    DWORD r = WaitForSingleObject(event_handle(event), timeout_ms);
    if (r == WAIT_OBJECT_0) return 0;
    if (r == WAIT_TIMEOUT) return 110;
    return 22;  // a handle that cannot be waited on
}
