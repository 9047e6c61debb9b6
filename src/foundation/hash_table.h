// Hash table with caller-supplied hash and compare functions that grows and
// shrinks one bucket at a time by linear hashing. The table stores pointers;
// what keys and values point to is released by destructors named at removal
// and destruction.
#ifndef TARVEX_FOUNDATION_HASH_TABLE_H
#define TARVEX_FOUNDATION_HASH_TABLE_H

#include "foundation/list.h"
#include "platform/platform.h"

typedef u32 (*hash_table_hash_fn)(const void* key);
typedef int (*hash_table_compare_fn)(const void* a, const void* b);  // 0: equal
typedef void (*hash_table_free_fn)(void* p);
typedef int (*hash_table_visit_fn)(const void* key, void* value, void* context);

struct hash_bucket {
    u32 len;
    list_link* head;  // allocated on its own so that it never moves
};

struct hash_entry {
    list_link link;
    void* value;
    void* key;
};

struct hash_table {
    u32 split;
    u32 level;
    u32 max_bucket_len;
    u32 count;
    hash_bucket* buckets;  // 2^level + split of them
    hash_table_hash_fn hash;
    hash_table_compare_fn compare;
};

// Level 2, split 0, four empty buckets; max_bucket_len 0 becomes 4. NULL
// when either function is missing or memory runs out.
hash_table* hash_table_create(u32 max_bucket_len, hash_table_hash_fn hash,
                              hash_table_compare_fn compare);
// Keys are NUL-terminated strings, hashed with hash_string.
hash_table* hash_table_create_string(u32 max_bucket_len);
u32 hash_string(const char* key);

// 0, 22 for a NULL table or key, 12 when memory runs out. The entry goes
// first in its bucket; equal keys are not checked for.
u32 hash_table_insert(hash_table* table, void* key, void* value);
void* hash_table_lookup(hash_table* table, const void* key);
// Unlinks the first entry with an equal key, releases its key with
// key_free (when given) and returns its value, which the caller then owns.
void* hash_table_remove(hash_table* table, const void* key, hash_table_free_fn key_free);
// Visits every entry in bucket order; 125 when the function stopped it with
// a non-zero return, 0 after the last entry, 22 for a NULL table.
u32 hash_table_foreach(hash_table* table, hash_table_visit_fn fn, void* context);
void hash_table_destroy(hash_table* table, hash_table_free_fn key_free,
                        hash_table_free_fn value_free);

#endif
