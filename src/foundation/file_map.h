// A file mapped whole into memory.
#ifndef TARVEX_FOUNDATION_FILE_MAP_H
#define TARVEX_FOUNDATION_FILE_MAP_H

#include "platform/platform.h"

// file_map_open flags. The first three are the platform's mapping bits,
// handed to it as they are.
enum {
    FILE_MAP_READ = OS_MAP_READ,
    FILE_MAP_WRITE = OS_MAP_WRITE,
    FILE_MAP_EXECUTE = OS_MAP_EXECUTE,
    FILE_MAP_EXCLUSIVE = 8,  // no sharing with other openers
};
static_assert((FILE_MAP_EXCLUSIVE & (OS_MAP_READ | OS_MAP_WRITE | OS_MAP_EXECUTE)) == 0,
              "the sharing bit is not a mapping bit");

typedef struct file_map {
    os_file* file;
    os_mapping* mapping;
    void* view;
    u32 size;  // the file's size in bytes
} file_map;

// Maps the existing file at path. 0 with *out set, or a result code with
// *out NULL: 22 for bad flags or a NULL out; a failed open (error, 2); a
// failed size query or a file of 4 GiB - 1 bytes or more (error, 75); a
// failed mapping, an empty file included (error, 10002); 12 without memory.
u32 file_map_open(const os_wchar* path, u32 flags, file_map** out);
// Unmaps, closes and frees; NULL is allowed. Returns 0.
u32 file_map_close(file_map* map);

#endif
