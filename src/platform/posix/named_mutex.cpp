// Machine-wide named mutexes: an exclusive flock on a lock file named after
// the mutex, in the lock folder. The lock goes with the open file, so it is
// released when the holder releases it, closes it, or ends.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/folder_override.h"
#include "platform/testing.h"

enum {
    RETRY_MS = 10,
    NAME_MAX_BYTES = 200,
    WAIT_FAILED_RESULT = 0xFFFFFFFFu,
};

#ifndef TARVEX_LOCK_FOLDER
#  define TARVEX_LOCK_FOLDER "/run/lock"
#endif

static posix_folder lock_folder = {TARVEX_LOCK_FOLDER, {nullptr}};

void os_named_mutex_set_folder(const char* folder) { posix_folder_set(&lock_folder, folder); }

struct os_named_mutex {
    int fd;
};

os_named_mutex* os_named_mutex_open(const char* name) {
    size_t len = name ? strlen(name) : 0;
    if (len == 0 || len > NAME_MAX_BYTES) {
        os_set_last_error(OS_ERROR_INVALID_NAME);
        return nullptr;
    }
    const char* folder = posix_folder_get(&lock_folder);
    size_t flen = strlen(folder);
    char* path = (char*)malloc(flen + len + 16);
    if (!path) {
        os_set_last_error(OS_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // "Global\Name" becomes "tarvex-Global-Name.lock": one file name, no
    // folder of its own.
    memcpy(path, folder, flen);
    memcpy(path + flen, "/tarvex-", 8);
    char* p = path + flen + 8;
    for (size_t i = 0; i < len; i++) {
        char c = name[i];
        *p++ = (c == '/' || c == '\\') ? '-' : c;
    }
    memcpy(p, ".lock", 6);
    // Every process that opens the mutex must be able to lock the file, so
    // a file made here is readable and writable by all (set on the file
    // itself: the process's umask is shared with the host's threads); it is
    // never followed as a link, and only a regular file serves.
    int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    int err = errno;
    free(path);
    if (fd < 0) {
        os_set_last_error(os_errno_to_windows(err));
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        os_set_last_error(OS_ERROR_ACCESS_DENIED);
        return nullptr;
    }
    if (st.st_uid == geteuid() && (st.st_mode & 0666) != 0666) (void)fchmod(fd, 0666);
    os_named_mutex* m = (os_named_mutex*)malloc(sizeof *m);
    if (!m) {
        close(fd);
        os_set_last_error(OS_ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    m->fd = fd;
    return m;
}

u32 os_named_mutex_wait(os_named_mutex* mutex, u32 timeout_ms) {
    if (!mutex) return WAIT_FAILED_RESULT;
    u32 start = os_tick();
    while (1) {
        if (flock(mutex->fd, LOCK_EX | LOCK_NB) == 0) return 0;
        if (errno != EWOULDBLOCK && errno != EINTR) {
            os_set_last_error(os_errno_to_windows(errno));
            return WAIT_FAILED_RESULT;
        }
        u32 waited = os_tick() - start;
        if (timeout_ms != OS_WAIT_INFINITE && waited >= timeout_ms) return 110;
        u32 nap = RETRY_MS;
        if (timeout_ms != OS_WAIT_INFINITE && timeout_ms - waited < nap) nap = timeout_ms - waited;
        os_sleep_ms(nap);
    }
}

void os_named_mutex_release(os_named_mutex* mutex) {
    if (mutex) (void)flock(mutex->fd, LOCK_UN);
}

void os_named_mutex_close(os_named_mutex* mutex) {
    if (!mutex) return;
    close(mutex->fd);
    free(mutex);
}
