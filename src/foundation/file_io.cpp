// Whole-file reads and writes, atomic replacement, file times, sizes and
// streams over the platform layer.
#include "foundation/file_io.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "foundation/os_error.h"
#include "tarvex.h"

// One lock for every replacement in the process: each writes its temporary
// file under the one name of its path and process, so two threads replacing
// the same path must not overlap (one would delete or move the other's
// temporary file, or take its owner-only mode for the target's). Made on
// first use; the loser of a race to make it frees its own.
static std::atomic<os_lock*> replace_lock{nullptr};

static os_lock* file_replace_lock(void) {
    os_lock* lock = replace_lock.load(std::memory_order_acquire);
    if (lock) return lock;
    os_lock* made = os_lock_create();
    if (!made) return nullptr;
    if (!replace_lock.compare_exchange_strong(lock, made, std::memory_order_acq_rel)) {
        os_lock_destroy(made);
        return lock;
    }
    return made;
}

void file_replace_lock_free(void) {
    os_lock_destroy(replace_lock.exchange(nullptr, std::memory_order_acq_rel));
}

// Seconds from 1601-01-01 to 1970-01-01.
static const u64 kEpochDelta = 11644473600ULL;

static u32 last_error_code(u32 default_code) {
    return os_error_to_code(os_last_error(), default_code);
}

u32 file_read_all(const os_wchar* path, char** out, u32 max) {
    u32 len = 0;
    return file_read_bounded(path, out, &len, max);
}

u32 file_read_bounded(const os_wchar* path, char** out, u32* len, u32 max) {
    if (!out || !len) return TARVEX_EINVAL;
    *out = nullptr;
    *len = 0;
    os_file* file = os_file_open_existing(path, OS_FILE_READ, OS_SHARE_READ);
    if (!file) return last_error_code(TARVEX_ENOENT);
    u64 size = 0;
    if (!os_file_size(file, &size) || size > max || size >= 0xFFFFFFFFull) {
        os_file_close(file);
        return TARVEX_EOVERFLOW;
    }
    char* buf = (char*)malloc((size_t)size + 1);
    if (!buf) {
        os_file_close(file);
        return TARVEX_ENOMEM;
    }
    u32 done = 0;
    os_set_last_error(0);
    int ok = os_file_read(file, buf, (u32)size, &done);
    u32 rc = 0;
    if (!ok)
        rc = last_error_code(TARVEX_EREAD);
    else if (done != size)
        rc = TARVEX_EREAD;  // the file shrank under us
    os_file_close(file);
    if (rc != 0) {
        free(buf);
        return rc;
    }
    buf[size] = '\0';
    *out = buf;
    *len = (u32)size;
    return 0;
}

// Writes all of data into a freshly created file; on failure deletes it.
static u32 write_and_close(os_file* file, const os_wchar* path, const u8* data, u32 len) {
    u32 done = 0;
    os_set_last_error(0);
    int ok = len == 0 || os_file_write(file, data, len, &done);
    u32 rc = 0;
    if (!ok)
        rc = last_error_code(TARVEX_EWRITE);
    else if (len != 0 && done != len)
        rc = TARVEX_EWRITE;
    os_file_close(file);
    if (rc != 0) os_file_delete(path);
    return rc;
}

u32 file_write_all(const os_wchar* path, const u8* data, u32 len) {
    if (!path || (!data && len != 0)) return TARVEX_EINVAL;
    os_file* file = os_file_create(path, OS_SHARE_READ | OS_SHARE_WRITE | OS_SHARE_DELETE);
    if (!file) return last_error_code(TARVEX_EACCES);
    return write_and_close(file, path, data, len);
}

// Creates the temporary file exclusively and without following a link, so
// nobody can redirect the write through a name planted beforehand. A name
// that already exists (left by a crashed process that had our process
// identifier) is removed, the name itself and never what it may point to,
// and the creation is tried once more. The file stays readable by its owner
// alone until its data is written; then it takes the permissions of the
// file it replaces (other accounts that use the same library copy read the
// same files), and its data goes to the disk before the file takes the
// target's name, so that a power loss leaves the old file or the new one,
// never an empty one.
static u32 write_temp_file(const os_wchar* temp, const os_wchar* target, const u8* data, u32 len) {
    os_file* file = os_file_create_new(temp);
    if (!file && os_last_error() == OS_ERROR_FILE_EXISTS) {
        if (!os_file_delete(temp)) return last_error_code(TARVEX_EACCES);
        file = os_file_create_new(temp);
    }
    if (!file) return last_error_code(TARVEX_EACCES);
    u32 done = 0;
    os_set_last_error(0);
    u32 rc = 0;
    if (!os_file_write(file, data, len, &done))
        rc = last_error_code(TARVEX_EWRITE);
    else if (done != len)
        rc = TARVEX_EWRITE;
    else if (!os_file_flush(file) || !os_file_take_mode(file, target))
        rc = last_error_code(TARVEX_EWRITE);
    os_file_close(file);
    if (rc != 0) os_file_delete(temp);
    return rc;
}

os_wchar* file_temp_path(const os_wchar* path) {
    if (!path) return nullptr;
    char suffix[32];
    u32 pid = os_process_id();
    // "%s.tmp.%d": the process identifier in decimal.
    int n = snprintf(suffix, sizeof(suffix), ".tmp.%d", (int)pid);
    if (n <= 0 || (size_t)n >= sizeof(suffix)) return nullptr;
    size_t len = os_wcslen(path);
    os_wchar* out = (os_wchar*)malloc((len + (size_t)n + 1) * sizeof(os_wchar));
    if (!out) return nullptr;
    memcpy(out, path, len * sizeof(os_wchar));
    for (int i = 0; i < n; i++) out[len + (size_t)i] = (os_wchar)(unsigned char)suffix[i];
    out[len + (size_t)n] = 0;
    return out;
}

u32 file_replace_atomic(const os_wchar* path, const u8* data, u32 len) {
    if (!path || !path[0] || !data || len == 0) return TARVEX_EINVAL;
    os_lock* lock = file_replace_lock();
    if (!lock) return TARVEX_ENOMEM;
    os_wchar* temp = file_temp_path(path);
    if (!temp) return TARVEX_ENOMEM;
    os_lock_enter(lock);
    u32 rc = write_temp_file(temp, path, data, len);
    if (rc == 0 && !os_file_move_replace(temp, path)) {
        rc = last_error_code(TARVEX_EWRITE);
        os_file_delete(temp);
    }
    os_lock_leave(lock);
    free(temp);
    return rc;
}

u32 file_handle_mtime(os_file* file, u64* seconds) {
    if (!seconds) return TARVEX_EINVAL;
    u64 filetime = 0;
    if (!file || !os_file_time(file, &filetime)) return last_error_code(TARVEX_EINVAL);
    u64 since_1601 = filetime / 10000000u;
    // A time before 1970 has no value in this count; refuse it rather than
    // hand out a wrapped number.
    if (since_1601 < kEpochDelta) return TARVEX_EINVAL;
    *seconds = since_1601 - kEpochDelta;
    return 0;
}

u32 file_path_mtime(const os_wchar* path, u64* seconds) {
    if (!seconds) return TARVEX_EINVAL;
    os_file* file = os_file_open_existing(path, OS_FILE_READ, OS_SHARE_READ);
    if (!file) return last_error_code(TARVEX_ENOENT);
    u32 rc = file_handle_mtime(file, seconds);
    os_file_close(file);
    return rc;
}

u32 file_path_stamp(const os_wchar* path, u64* filetime, u64* size) {
    if (!filetime || !size) return TARVEX_EINVAL;
    os_file* file = os_file_open_existing(path, OS_FILE_READ, OS_SHARE_READ);
    if (!file) return last_error_code(TARVEX_ENOENT);
    u32 rc = 0;
    if (!os_file_time(file, filetime) || !os_file_size(file, size))
        rc = last_error_code(TARVEX_EINVAL);
    os_file_close(file);
    return rc;
}

u32 file_path_size(const os_wchar* path, u64* size) {
    if (!size) return TARVEX_EINVAL;
    os_file* file = os_file_open_existing(path, OS_FILE_READ, OS_SHARE_READ);
    if (!file) return last_error_code(TARVEX_ENOENT);
    if (!os_file_size(file, size)) *size = 0;
    os_file_close(file);
    return 0;
}

u32 file_wopen(FILE** out, const os_wchar* path, const os_wchar* mode) {
    if (!out) return TARVEX_EINVAL;
    *out = nullptr;
    if (!path || !mode) return TARVEX_EINVAL;
    FILE* stream = os_file_stream_open(path, mode);
    if (!stream) return last_error_code(TARVEX_ENOENT);
    *out = stream;
    return 0;
}
