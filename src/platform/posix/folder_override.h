// A built-in folder that the tests may point elsewhere (posix backend
// only): the override is set and read from any thread.
#ifndef TARVEX_PLATFORM_POSIX_FOLDER_OVERRIDE_H
#define TARVEX_PLATFORM_POSIX_FOLDER_OVERRIDE_H

#include <atomic>

struct posix_folder {
    const char* built_in;
    std::atomic<const char*> override;  // NULL: the built-in folder
};

// Points the folder at another one; NULL gives the built-in folder again.
static inline void posix_folder_set(posix_folder* folder, const char* path) {
    folder->override.store(path);
}

// The override when one is set, else the built-in folder.
static inline const char* posix_folder_get(const posix_folder* folder) {
    const char* path = folder->override.load();
    return path ? path : folder->built_in;
}

#endif
