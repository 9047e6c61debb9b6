// Files, mappings and streams through the UTF-16 file calls.
#include <io.h>
#include <wchar.h>

#include "platform/platform.h"
#include "platform/win32/win32.h"

// A file is its handle; INVALID_HANDLE_VALUE never reaches callers.
static HANDLE file_handle(os_file* file) { return (HANDLE)file; }

static DWORD share_mode(u32 share) {
    DWORD mode = 0;
    if (share & OS_SHARE_READ) mode |= FILE_SHARE_READ;
    if (share & OS_SHARE_WRITE) mode |= FILE_SHARE_WRITE;
    if (share & OS_SHARE_DELETE) mode |= FILE_SHARE_DELETE;
    return mode;
}

static os_file* file_open(const os_wchar* path, DWORD access, DWORD share, DWORD disposition) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    HANDLE h = CreateFileW(path, access, share, NULL, disposition, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE) return NULL;
    // Only files on a disk: a pipe or a device under the name would block
    // the reads or writes that follow.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        SetLastError(ERROR_ACCESS_DENIED);
        return NULL;
    }
    return (os_file*)h;
}

os_file* os_file_open_existing(const os_wchar* path, u32 access, u32 share) {
    DWORD rights = 0;
    if (access & OS_FILE_READ) rights |= GENERIC_READ;
    if (access & OS_FILE_WRITE) rights |= GENERIC_WRITE;
    return file_open(path, rights, share_mode(share), OPEN_EXISTING);
}

os_file* os_file_create(const os_wchar* path, u32 share) {
    return file_open(path, GENERIC_WRITE, share_mode(share), CREATE_ALWAYS);
}

// CREATE_NEW fails on any existing name, a link included.
os_file* os_file_create_new(const os_wchar* path) {
    return file_open(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     CREATE_NEW);
}

void os_file_close(os_file* file) {
    if (file) CloseHandle(file_handle(file));
}

int os_file_size(os_file* file, u64* size) {
    LARGE_INTEGER li;
    if (!GetFileSizeEx(file_handle(file), &li)) return 0;
    *size = (u64)li.QuadPart;
    return 1;
}

int os_file_time(os_file* file, u64* filetime) {
    FILETIME written;
    if (!GetFileTime(file_handle(file), NULL, NULL, &written)) return 0;
    *filetime = ((u64)written.dwHighDateTime << 32) | written.dwLowDateTime;
    return 1;
}

int os_file_read(os_file* file, void* buf, u32 len, u32* done) {
    DWORD n = 0;
    BOOL ok = ReadFile(file_handle(file), buf, len, &n, NULL);
    *done = n;
    return ok ? 1 : 0;
}

int os_file_write(os_file* file, const void* buf, u32 len, u32* done) {
    DWORD n = 0;
    BOOL ok = WriteFile(file_handle(file), buf, len, &n, NULL);
    *done = n;
    return ok ? 1 : 0;
}

int os_file_flush(os_file* file) { return FlushFileBuffers(file_handle(file)) ? 1 : 0; }

int os_file_take_mode(os_file* file, const os_wchar* target) {
    (void)file;
    (void)target;
    return 1;
}

// Another process that has the target open without sharing its deletion (a
// reader of the same file, a virus scanner, an indexer) makes the move fail
// with ERROR_ACCESS_DENIED or ERROR_SHARING_VIOLATION for as long as it
// keeps the handle, usually a few milliseconds: the move is tried again
// after short pauses (10, 20, 40, 80 ms) before the failure is reported.
enum { MOVE_RETRIES = 4, MOVE_FIRST_PAUSE_MS = 10 };

int os_file_move_replace(const os_wchar* from, const os_wchar* to) {
    DWORD pause = MOVE_FIRST_PAUSE_MS;
    for (int attempt = 0;; attempt++) {
        if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING)) return 1;
        DWORD error = GetLastError();
        if (attempt == MOVE_RETRIES ||
            (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION))
            return 0;
        Sleep(pause);
        pause *= 2;
        SetLastError(error);
    }
}

int os_file_delete(const os_wchar* path) { return DeleteFileW(path) ? 1 : 0; }

FILE* os_file_stream_open(const os_wchar* path, const os_wchar* mode) {
    // The runtime library treats NULL as a fault of the program, not an error.
    if (!path || !mode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    FILE* f = NULL;
    if (_wfopen_s(&f, path, mode) != 0) return NULL;
    return f;
}

// A mapping is its handle.
static HANDLE mapping_handle(os_mapping* mapping) { return (HANDLE)mapping; }

os_mapping* os_mapping_create(os_file* file, u32 flags) {
    bool write = (flags & OS_MAP_WRITE) != 0;
    bool exec = (flags & OS_MAP_EXECUTE) != 0;
    DWORD protect = write ? (exec ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE)
                          : (exec ? PAGE_EXECUTE_READ : PAGE_READONLY);
    // The whole file; an empty one fails here with ERROR_FILE_INVALID.
    HANDLE h = CreateFileMappingA(file_handle(file), NULL, protect, 0, 0, NULL);
    return (os_mapping*)h;
}

void* os_mapping_view(os_mapping* mapping, u32 flags, u32 size) {
    DWORD access = (flags & OS_MAP_WRITE) ? FILE_MAP_WRITE : FILE_MAP_READ;
    if (flags & OS_MAP_EXECUTE) access |= FILE_MAP_EXECUTE;
    return MapViewOfFile(mapping_handle(mapping), access, 0, 0, size);
}

void os_mapping_unview(void* view, u32 size) {
    (void)size;
    if (view) UnmapViewOfFile(view);
}

// A file with a mapping cannot be truncated: its views keep their pages.
int os_mapping_may_lose_pages(void) { return 0; }

void os_mapping_close(os_mapping* mapping) {
    if (mapping) CloseHandle(mapping_handle(mapping));
}

static int handle_identity(HANDLE h, os_file_identity* out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return 0;
    out->volume = (u64)info.dwVolumeSerialNumber;
    out->index = ((u64)info.nFileIndexHigh << 32) | (u64)info.nFileIndexLow;
    return 1;
}

int os_file_stream_identity(FILE* stream, os_file_identity* out) {
    if (!stream) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    HANDLE h = (HANDLE)_get_osfhandle(_fileno(stream));
    if (h == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return handle_identity(h, out);
}

int os_file_handle_identity(os_file* file, os_file_identity* out) {
    if (!file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return handle_identity(file_handle(file), out);
}

int os_file_path_identity(const os_wchar* path, os_file_identity* out) {
    if (!path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // No access asked: only the file's attributes are read. A link is
    // followed to the file it names.
    HANDLE h = CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int ok = handle_identity(h, out);
    DWORD err = ok ? 0 : GetLastError();
    CloseHandle(h);
    if (!ok) SetLastError(err);
    return ok;
}
