// Mapping a whole file into memory and unmapping it.
#include "foundation/file_map.h"

#include <stdlib.h>

#include "foundation/os_error.h"
#include "tarvex.h"

static u32 fail_with_last_error(u32 default_code) {
    return os_error_to_code(os_last_error(), default_code);
}

u32 file_map_open(const os_wchar* path, u32 flags, file_map** out) {
    if (!out) return TARVEX_EINVAL;
    *out = nullptr;
    if (!(flags & (FILE_MAP_READ | FILE_MAP_WRITE)) || !path) return TARVEX_EINVAL;

    u32 access = OS_FILE_READ;
    u32 view_flags = FILE_MAP_READ;
    if (flags & FILE_MAP_WRITE) {
        access = OS_FILE_WRITE | ((flags & FILE_MAP_READ) ? OS_FILE_READ : 0);
        view_flags = FILE_MAP_WRITE;
    }
    u32 mapping_flags = (flags & FILE_MAP_WRITE) ? (FILE_MAP_READ | FILE_MAP_WRITE) : FILE_MAP_READ;
    if (flags & FILE_MAP_EXECUTE) {
        mapping_flags |= FILE_MAP_EXECUTE;
        view_flags |= FILE_MAP_EXECUTE;
    }
    u32 share = (flags & FILE_MAP_EXCLUSIVE) ? 0 : (OS_SHARE_READ | OS_SHARE_WRITE);

    file_map* map = (file_map*)calloc(1, sizeof(file_map));
    if (!map) return TARVEX_ENOMEM;

    u32 rc = 0;
    u64 size = 0;
    map->file = os_file_open_existing(path, access, share);
    if (!map->file) {
        rc = fail_with_last_error(TARVEX_ENOENT);
    } else if (!os_file_size(map->file, &size)) {
        rc = fail_with_last_error(TARVEX_EOVERFLOW);
    } else if (size >= 0xFFFFFFFFu) {
        rc = TARVEX_EOVERFLOW;
    } else if (!(map->mapping = os_mapping_create(map->file, mapping_flags))) {
        rc = fail_with_last_error(TARVEX_EMAP);
    } else {
        map->size = (u32)size;
        map->view = os_mapping_view(map->mapping, view_flags, map->size);
        if (!map->view) rc = fail_with_last_error(TARVEX_EMAP);
    }
    if (rc != 0) {
        file_map_close(map);
        return rc;
    }
    *out = map;
    return 0;
}

u32 file_map_close(file_map* map) {
    if (!map) return 0;
    if (map->view) os_mapping_unview(map->view, map->size);
    os_mapping_close(map->mapping);
    os_file_close(map->file);
    free(map);
    return 0;
}
