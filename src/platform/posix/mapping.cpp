// File mappings through mmap. The mapping object records the file (a
// descriptor of its own, as a Windows mapping keeps the file open), its
// size and the protection asked for; views are shared mappings of it.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/alloc.h"

#include "platform/posix/file_fd.h"

struct os_mapping {
    int fd;
    u64 size;
    u32 flags;
};

static int protection(u32 flags) {
    int prot = PROT_READ;
    if (flags & OS_MAP_WRITE) prot |= PROT_WRITE;
    if (flags & OS_MAP_EXECUTE) prot |= PROT_EXEC;
    return prot;
}

os_mapping* os_mapping_create(os_file* file, u32 flags) {
    int fd = os_file_native_fd(file);
    if (fd < 0) {
        os_set_last_error(OS_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        os_set_last_error(os_errno_to_windows(errno));
        return nullptr;
    }
    if (st.st_size == 0) {
        // A file of 0 bytes cannot be mapped; Windows says the file is
        // invalid here, where mmap would say the argument is.
        os_set_last_error(OS_ERROR_FILE_INVALID);
        return nullptr;
    }
    // A writable mapping of a file opened without write access (or any
    // mapping of a file opened without read access) is refused up front,
    // as the Windows mapping object is.
    int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
    if ((mode == O_WRONLY) || ((flags & OS_MAP_WRITE) && mode != O_RDWR)) {
        os_set_last_error(OS_ERROR_ACCESS_DENIED);
        return nullptr;
    }
    os_mapping* m = (os_mapping*)posix_alloc(sizeof(os_mapping));
    if (!m) return nullptr;
    m->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (m->fd < 0) {
        os_set_last_error(os_errno_to_windows(errno));
        free(m);
        return nullptr;
    }
    m->size = (u64)st.st_size;
    m->flags = flags;
    return m;
}

// size 0 maps the whole file; a view may not ask for more than the mapping
// allows (protection or length).
void* os_mapping_view(os_mapping* mapping, u32 flags, u32 size) {
    if (!mapping) {
        os_set_last_error(OS_ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (((flags & OS_MAP_WRITE) && !(mapping->flags & OS_MAP_WRITE)) ||
        ((flags & OS_MAP_EXECUTE) && !(mapping->flags & OS_MAP_EXECUTE))) {
        os_set_last_error(OS_ERROR_ACCESS_DENIED);
        return nullptr;
    }
    u64 len = size ? size : mapping->size;
    if (len > mapping->size || len > (u64)SIZE_MAX) {
        os_set_last_error(OS_ERROR_ACCESS_DENIED);
        return nullptr;
    }
    void* view = mmap(nullptr, (size_t)len, protection(flags), MAP_SHARED, mapping->fd, 0);
    if (view == MAP_FAILED) {
        os_set_last_error(os_errno_to_windows(errno));
        return nullptr;
    }
    return view;
}

// size is the length of the view: the size given to os_mapping_view, or the
// file's size when that was 0.
void os_mapping_unview(void* view, u32 size) {
    if (view) munmap(view, size);
}

int os_mapping_may_lose_pages(void) { return 1; }

void os_mapping_close(os_mapping* mapping) {
    if (!mapping) return;
    close(mapping->fd);
    free(mapping);
}
