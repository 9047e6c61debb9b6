// Reading and writing whole files, atomic replacement, file times and
// sizes, and streams. Paths are UTF-16; failures of system calls are
// reported through os_error_to_code with the default given per function.
#ifndef TARVEX_FOUNDATION_FILE_IO_H
#define TARVEX_FOUNDATION_FILE_IO_H

#include <stdio.h>

#include "platform/platform.h"

// Reads the whole file into a new buffer (freed with free) with a NUL after
// the last byte. *out is NULL on every failure: open (error, 2); a size
// above max or of 4 GiB or more, or a failed size query 75; no memory 12;
// a failed or short read (error, 10011).
u32 file_read_all(const os_wchar* path, char** out, u32 max);
// The same, with the number of bytes read in *len (0 on failure).
u32 file_read_bounded(const os_wchar* path, char** out, u32* len, u32 max);

// Creates or truncates the file and writes len bytes. A failed create
// (error, 13); a failed or short write (error, 10012), the file deleted.
u32 file_write_all(const os_wchar* path, const u8* data, u32 len);

// "<path>.tmp.<process id>" in a new string (freed with free); NULL when
// memory runs out.
os_wchar* file_temp_path(const os_wchar* path);

// Writes the data to the temporary name of path, flushes it to the disk,
// gives it the mode of the file it replaces (a new file's mode when there is
// none), then moves it onto path. 22 for a NULL or empty path, NULL data or
// len 0; 12 when the temporary name cannot be made; the write's failure (a
// failed flush or mode change included); a failed move (error, 10012) with
// the temporary file deleted. The target is never left partly written.
// Replacements run one at a time in the process (any thread, any path).
u32 file_replace_atomic(const os_wchar* path, const u8* data, u32 len);
// Frees the lock of the replacements (at detach; made again on next use).
void file_replace_lock_free(void);

// Last-write time in seconds since 1970-01-01 UTC; a failed query (error, 22).
u32 file_handle_mtime(os_file* file, u64* seconds);
// The same for a path; a failed open (error, 2).
u32 file_path_mtime(const os_wchar* path, u64* seconds);
// The last-write time as finely as the system keeps it (100-nanosecond
// intervals since 1601-01-01 UTC) and the size of the file at path, read
// through one open: a failed open (error, 2) or query (error, 22).
u32 file_path_stamp(const os_wchar* path, u64* filetime, u64* size);
// The file's size; a failed open (error, 2). A failed size query stores 0
// and still returns 0.
u32 file_path_size(const os_wchar* path, u64* size);

// Opens a stream with a wide mode ("rb"); failure (last error, 2) with
// *out NULL.
u32 file_wopen(FILE** out, const os_wchar* path, const os_wchar* mode);

#endif
