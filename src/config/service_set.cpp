// Service sets.
#include "config/service_set.h"

#include <stdlib.h>
#include <string.h>

static const char kBatchPrefix[] = "batch/";

u32 service_set_match(hash_table* set, const char* path) {
    if (!set || !path) return 0;
    if (hash_table_lookup(set, path)) return 1;
    const size_t prefix = sizeof kBatchPrefix - 1;
    if (strlen(path) > prefix && memcmp(path, kBatchPrefix, prefix) == 0)
        return hash_table_lookup(set, path + prefix) ? 1 : 0;
    return 0;
}

static int service_set_copy_entry(const void* key, void* value, void* ctx) {
    (void)value;
    hash_table* dst = (hash_table*)ctx;
    char* name = strdup((const char*)key);
    if (!name) return 0;
    if (hash_table_insert(dst, name, name) != 0) free(name);
    return 0;
}

hash_table* service_set_copy(hash_table* source) {
    hash_table* dst = hash_table_create_string(2);
    if (!dst) return NULL;
    hash_table_foreach(source, service_set_copy_entry, dst);
    return dst;
}

void service_set_free(hash_table* set) {
    // Key and value are the same string: free it once.
    hash_table_destroy(set, NULL, free);
}
