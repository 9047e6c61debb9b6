// Files through open/fstat/read/write/rename/unlink. Paths arrive as UTF-16
// and are converted to UTF-8 at the system call. Sharing modes have no
// posix counterpart and are accepted as given. Only regular files are
// opened: a folder, a FIFO, a device or a socket fails with 5, as a folder
// does on Windows. Every open is made without blocking, so that a FIFO
// planted under a file's name is refused at once instead of waiting for a
// writer (or a reader) for ever.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/alloc.h"
#include "platform/posix/file_fd.h"
#include "platform/posix/native_path.h"

struct os_file {
    int fd;
};

// Seconds from 1601-01-01 to 1970-01-01.
static const i64 kEpochDelta = 11644473600LL;

static void set_errno_error(void) { os_set_last_error(os_errno_to_windows(errno)); }

static os_file* wrap_fd(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        set_errno_error();
        close(fd);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        os_set_last_error(OS_ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The file is regular: its reads and writes block as usual from here.
    int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        set_errno_error();
        close(fd);
        return nullptr;
    }
    os_file* f = (os_file*)posix_alloc(sizeof(os_file));
    if (!f) {
        close(fd);
        return nullptr;
    }
    f->fd = fd;
    return f;
}

static os_file* open_path(const os_wchar* path, int flags, mode_t mode) {
    char* p = native_path(path);
    if (!p) return nullptr;
    int fd;
    do {
        fd = open(p, flags | O_CLOEXEC | O_NONBLOCK, mode);
    } while (fd < 0 && errno == EINTR);
    int err = errno;
    free(p);
    if (fd < 0) {
        os_set_last_error(os_errno_to_windows(err));
        return nullptr;
    }
    return wrap_fd(fd);
}

os_file* os_file_open_existing(const os_wchar* path, u32 access, u32 share) {
    (void)share;
    int flags;
    if ((access & OS_FILE_READ) && (access & OS_FILE_WRITE))
        flags = O_RDWR;
    else if (access & OS_FILE_WRITE)
        flags = O_WRONLY;
    else if (access & OS_FILE_READ)
        flags = O_RDONLY;
    else {
        os_set_last_error(OS_ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return open_path(path, flags, 0);
}

os_file* os_file_create(const os_wchar* path, u32 share) {
    (void)share;
    return open_path(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

os_file* os_file_create_new(const os_wchar* path) {
    // O_EXCL with O_CREAT fails on any existing name, a link included (the
    // link is not followed); O_NOFOLLOW says so once more.
    return open_path(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
}

void os_file_close(os_file* file) {
    if (!file) return;
    close(file->fd);
    free(file);
}

// The file's status. 1, or 0 with the error set (an invalid handle without
// a file).
static int file_stat(os_file* file, struct stat* st) {
    if (!file) {
        os_set_last_error(OS_ERROR_INVALID_HANDLE);
        return 0;
    }
    if (fstat(file->fd, st) != 0) {
        set_errno_error();
        return 0;
    }
    return 1;
}

int os_file_size(os_file* file, u64* size) {
    struct stat st;
    if (!file_stat(file, &st)) return 0;
    *size = (u64)st.st_size;
    return 1;
}

int os_file_time(os_file* file, u64* filetime) {
    struct stat st;
    if (!file_stat(file, &st)) return 0;
    i64 sec = (i64)st.st_mtim.tv_sec;
    if (sec < -kEpochDelta) {  // before 1601: no Windows file time
        os_set_last_error(OS_ERROR_INVALID_PARAMETER);
        return 0;
    }
    *filetime = (u64)(sec + kEpochDelta) * 10000000u + (u64)st.st_mtim.tv_nsec / 100u;
    return 1;
}

int os_file_read(os_file* file, void* buf, u32 len, u32* done) {
    u32 total = 0;
    while (total < len) {
        ssize_t n = read(file->fd, (char*)buf + total, len - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            set_errno_error();
            *done = total;
            return 0;
        }
        if (n == 0) break;  // end of file
        total += (u32)n;
    }
    *done = total;
    return 1;
}

int os_file_write(os_file* file, const void* buf, u32 len, u32* done) {
    u32 total = 0;
    while (total < len) {
        ssize_t n = write(file->fd, (const char*)buf + total, len - total);
        if (n < 0) {
            if (errno == EINTR) continue;
            set_errno_error();
            *done = total;
            return 0;
        }
        if (n == 0) {
            os_set_last_error(OS_ERROR_DISK_FULL);
            *done = total;
            return 0;
        }
        total += (u32)n;
    }
    *done = total;
    return 1;
}

int os_file_flush(os_file* file) {
    int rc;
    do {
        rc = fsync(file->fd);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        set_errno_error();
        return 0;
    }
    return 1;
}

// The process's umask, read without changing it (umask() sets it, and
// other threads of the host may create files meanwhile): the "Umask:" line
// of /proc/self/status. When it cannot be read, 077, so that the file is
// never opened wider than intended.
static mode_t process_umask(void) {
    mode_t fallback = 077;
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fallback;
    char buf[1024];
    ssize_t n;
    do {
        n = read(fd, buf, sizeof(buf) - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return fallback;
    buf[n] = '\0';
    const char* line = strstr(buf, "\nUmask:");
    if (!line) return fallback;
    line += 7;
    while (*line == ' ' || *line == '\t') line++;
    mode_t mask = 0;
    int digits = 0;
    for (; *line >= '0' && *line <= '7'; line++, digits++)
        mask = (mode_t)(mask * 8 + (mode_t)(*line - '0'));
    return digits > 0 && mask <= 0777 ? mask : fallback;
}

int os_file_take_mode(os_file* file, const os_wchar* target) {
    char* p = native_path(target);
    if (!p) return 0;
    struct stat st;
    // The name itself: a link or anything else that is not a regular file
    // gives nothing to keep, and the file gets a new file's mode.
    int found = lstat(p, &st) == 0 && S_ISREG(st.st_mode);
    free(p);
    mode_t mode = found ? (st.st_mode & 0777) : (0644 & ~process_umask());
    if (fchmod(file->fd, mode) != 0) {
        set_errno_error();
        return 0;
    }
    return 1;
}

int os_file_move_replace(const os_wchar* from, const os_wchar* to) {
    char* a = native_path(from);
    if (!a) return 0;
    char* b = native_path(to);
    if (!b) {
        free(a);
        return 0;
    }
    int rc = rename(a, b);
    int err = errno;
    free(a);
    free(b);
    if (rc != 0) {
        os_set_last_error(os_errno_to_windows(err));
        return 0;
    }
    return 1;
}

int os_file_delete(const os_wchar* path) {
    char* p = native_path(path);
    if (!p) return 0;
    // unlink removes the name itself; a link is never followed.
    int rc = unlink(p);
    int err = errno;
    free(p);
    if (rc != 0) {
        os_set_last_error(os_errno_to_windows(err));
        return 0;
    }
    return 1;
}

FILE* os_file_stream_open(const os_wchar* path, const os_wchar* mode) {
    char* p = native_path(path);
    if (!p) return nullptr;
    char m[16];
    int n = mode ? os_wide_to_utf8(mode, -1, m, (int)sizeof(m) - 1) : 0;
    if (n <= 0 || strchr(m, 'e')) {
        free(p);
        os_set_last_error(OS_ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Append the close-on-exec mode letter before the NUL.
    m[n - 1] = 'e';
    m[n] = '\0';
    FILE* stream = fopen(p, m);
    int err = errno;
    free(p);
    if (!stream) {
        os_set_last_error(os_errno_to_windows(err));
        return nullptr;
    }
    struct stat st;
    if (fstat(fileno(stream), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(stream);
        os_set_last_error(OS_ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return stream;
}

// The mapping code needs the descriptor behind a file.
int os_file_native_fd(os_file* file) { return file ? file->fd : -1; }

// The identity of the file open on a descriptor; a negative descriptor
// stands for no file at all (as fstat would say: an invalid handle).
static int fd_identity(int fd, os_file_identity* out) {
    struct stat st;
    if (fd < 0) {
        os_set_last_error(OS_ERROR_INVALID_HANDLE);
        return 0;
    }
    if (fstat(fd, &st) != 0) {
        set_errno_error();
        return 0;
    }
    out->volume = (u64)st.st_dev;
    out->index = (u64)st.st_ino;
    return 1;
}

int os_file_stream_identity(FILE* stream, os_file_identity* out) {
    return fd_identity(stream ? fileno(stream) : -1, out);
}

int os_file_handle_identity(os_file* file, os_file_identity* out) {
    return fd_identity(file ? file->fd : -1, out);
}

int os_file_path_identity(const os_wchar* path, os_file_identity* out) {
    char* p = native_path(path);
    if (!p) return 0;
    struct stat st;
    int rc = stat(p, &st);
    int err = errno;
    free(p);
    if (rc != 0) {
        os_set_last_error(os_errno_to_windows(err));
        return 0;
    }
    out->volume = (u64)st.st_dev;
    out->index = (u64)st.st_ino;
    return 1;
}
