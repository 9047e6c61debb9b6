// Machine-wide named mutexes (kernel32).
#include <stdlib.h>

#include "platform/platform.h"
#include "platform/testing.h"
#include "platform/win32/win32.h"

struct os_named_mutex {
    HANDLE handle;
};

// Named mutexes live in the system's namespace; there is no folder.
void os_named_mutex_set_folder(const char* folder) { (void)folder; }

// A mutex that a service made under another account may grant a standard
// user no more than the right to wait for it: CreateMutexA, which asks for
// every right, is then refused, and the mutex is opened with what the wait
// and the release need, or with the wait's right alone.
os_named_mutex* os_named_mutex_open(const char* name) {
    HANDLE h = CreateMutexA(nullptr, FALSE, name);
    if (!h && GetLastError() == ERROR_ACCESS_DENIED) {
        h = OpenMutexA(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name);
        if (!h && GetLastError() == ERROR_ACCESS_DENIED) h = OpenMutexA(SYNCHRONIZE, FALSE, name);
    }
    if (!h) return nullptr;
    os_named_mutex* m = (os_named_mutex*)malloc(sizeof *m);
    if (!m) {
        CloseHandle(h);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    m->handle = h;
    return m;
}

u32 os_named_mutex_wait(os_named_mutex* mutex, u32 timeout_ms) {
    if (!mutex) return WAIT_FAILED;
    DWORD rc = WaitForSingleObject(mutex->handle, timeout_ms);
    if (rc == WAIT_OBJECT_0) return 0;
    if (rc == WAIT_TIMEOUT) return 110;
    // An abandoned mutex is owned now; it is given back, as the caller
    // treats the wait as failed.
    if (rc == WAIT_ABANDONED) ReleaseMutex(mutex->handle);
    return rc == WAIT_ABANDONED ? (u32)WAIT_ABANDONED : (u32)WAIT_FAILED;
}

void os_named_mutex_release(os_named_mutex* mutex) {
    if (mutex) ReleaseMutex(mutex->handle);
}

void os_named_mutex_close(os_named_mutex* mutex) {
    if (!mutex) return;
    CloseHandle(mutex->handle);
    free(mutex);
}
