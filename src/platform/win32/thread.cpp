// Threads, identifiers and sleeping.
#include <stdlib.h>

#include "platform/platform.h"
#include "platform/win32/win32.h"

struct os_thread {
    HANDLE handle;
    os_thread_fn fn;
    void* arg;
};

static DWORD WINAPI thread_main(LPVOID param) {
    os_thread* t = (os_thread*)param;
    return t->fn(t->arg);
}

os_thread* os_thread_start(os_thread_fn fn, void* arg, size_t stack_reserve) {
    os_thread* t = (os_thread*)malloc(sizeof(os_thread));
    if (!t) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return NULL;
    }
    t->fn = fn;
    t->arg = arg;
    DWORD id = 0;
    // The size is a reservation: 0 takes the executable's default.
    t->handle =
        CreateThread(NULL, stack_reserve, thread_main, t, STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (!t->handle) {
        DWORD err = GetLastError();
        free(t);
        SetLastError(err);
        return NULL;
    }
    return t;
}

void os_thread_join(os_thread* thread) {
    if (!thread) return;
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    free(thread);
}

u32 os_thread_id(void) { return GetCurrentThreadId(); }

u32 os_process_id(void) { return GetCurrentProcessId(); }

void os_sleep_ms(u32 ms) { Sleep(ms); }
