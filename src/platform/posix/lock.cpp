// Recursive locks in the manner of critical sections.
#include <pthread.h>
#include <stdlib.h>

#include "platform/platform.h"
#include "platform/posix/alloc.h"

// Wraps a pthread mutex on the heap, which one thread may enter repeatedly; create and destroy
// frame its use.
struct os_lock {
    pthread_mutex_t mutex;
};

os_lock* os_lock_create(void) {
    os_lock* lock = (os_lock*)posix_alloc(sizeof(os_lock));
    if (!lock) return nullptr;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    // Without this type, a thread entering a lock it already holds could block itself for ever.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&lock->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        free(lock);
        os_set_last_error(os_errno_to_windows(rc));
        return nullptr;
    }
    return lock;
}

void os_lock_destroy(os_lock* lock) {
    if (!lock) return;
    pthread_mutex_destroy(&lock->mutex);
    free(lock);
}

void os_lock_enter(os_lock* lock) { pthread_mutex_lock(&lock->mutex); }

// Each enter needs its own leave: after two enters, the first leave still keeps other threads out.
void os_lock_leave(os_lock* lock) { pthread_mutex_unlock(&lock->mutex); }
