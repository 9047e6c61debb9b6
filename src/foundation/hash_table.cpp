// The linear-hashing table: lookup, insertion, removal, and growing and
// shrinking one bucket at a time.
#include "foundation/hash_table.h"

#include <stdlib.h>
#include <string.h>

#include "tarvex.h"

static u32 hash_table_bucket_count(const hash_table* t) { return (1u << t->level) + t->split; }

static u32 hash_table_index(const hash_table* t, u32 h) {
    u32 low = t->level >= 32 ? 0xFFFFFFFFu : (1u << t->level) - 1;
    u32 index = h & low;
    if (index < t->split) {
        u32 wide = t->level + 1 >= 32 ? 0xFFFFFFFFu : (1u << (t->level + 1)) - 1;
        index = h & wide;
    }
    return index;
}

hash_table* hash_table_create(u32 max_bucket_len, hash_table_hash_fn hash,
                              hash_table_compare_fn compare) {
    if (hash == NULL || compare == NULL) return NULL;
    hash_table* t = (hash_table*)calloc(1, sizeof(hash_table));
    if (t == NULL) return NULL;
    t->level = 2;
    t->split = 0;
    t->max_bucket_len = max_bucket_len == 0 ? 4 : max_bucket_len;
    t->hash = hash;
    t->compare = compare;
    t->buckets = (hash_bucket*)calloc(4, sizeof(hash_bucket));
    if (t->buckets == NULL) {
        free(t);
        return NULL;
    }
    for (u32 i = 0; i < 4; i++) {
        list_link* head = (list_link*)malloc(sizeof(list_link));
        if (head == NULL) {
            for (u32 k = 0; k < i; k++) free(t->buckets[k].head);
            free(t->buckets);
            free(t);
            return NULL;
        }
        list_init(head);
        t->buckets[i].head = head;
    }
    return t;
}

u32 hash_string(const char* key) {
    size_t len = strlen(key);
    u32 h = (u32)len;
    for (size_t i = 0; i < len; i++) {
        u32 b = (u32)(i32)(signed char)key[i];
        h = ((h << 5) | (h >> 27)) ^ b;
    }
    return h & 0x7FFFFFFFu;
}

static u32 hash_string_fn(const void* key) { return hash_string((const char*)key); }

static int compare_string_fn(const void* a, const void* b) {
    return strcmp((const char*)a, (const char*)b);
}

hash_table* hash_table_create_string(u32 max_bucket_len) {
    return hash_table_create(max_bucket_len, hash_string_fn, compare_string_fn);
}

// Splits the bucket at the split pointer into itself and a new last bucket.
static void hash_table_split(hash_table* t) {
    if (t->level >= 32) return;
    u32 n = hash_table_bucket_count(t);
    list_link* head = (list_link*)malloc(sizeof(list_link));
    if (head == NULL) return;
    hash_bucket* grown = (hash_bucket*)realloc(t->buckets, (size_t)(n + 1) * sizeof(hash_bucket));
    if (grown == NULL) {
        free(head);
        return;
    }
    t->buckets = grown;
    list_init(head);
    hash_bucket* to = &t->buckets[n];
    to->len = 0;
    to->head = head;
    hash_bucket* from = &t->buckets[t->split];
    u32 wide = t->level + 1 >= 32 ? 0xFFFFFFFFu : (1u << (t->level + 1)) - 1;
    list_link* link = from->head->next;
    while (link != from->head) {
        list_link* next = link->next;
        hash_entry* e = list_entry(link, hash_entry, link);
        if ((t->hash(e->key) & wide) != t->split) {
            list_del_init(link);
            list_add(to->head, link);
            from->len--;
            to->len++;
        }
        link = next;
    }
    t->split++;
    if (t->split == (1u << t->level)) {
        t->split = 0;
        t->level++;
    }
}

// Folds the last bucket back into its partner.
static void hash_table_merge(hash_table* t) {
    if (t->level == 2 && t->split == 0) return;
    if (t->split > 0) {
        t->split--;
    } else {
        t->level--;
        t->split = (1u << t->level) - 1;
    }
    u32 last = t->split + (1u << t->level);
    hash_bucket* gone = &t->buckets[last];
    hash_bucket* into = &t->buckets[t->split];
    list_splice_init(into->head, gone->head);
    into->len += gone->len;
    free(gone->head);
    hash_bucket* shrunk = (hash_bucket*)realloc(t->buckets, (size_t)last * sizeof(hash_bucket));
    if (shrunk != NULL) t->buckets = shrunk;
}

u32 hash_table_insert(hash_table* table, void* key, void* value) {
    if (table == NULL || key == NULL) return TARVEX_EINVAL;
    hash_entry* e = (hash_entry*)malloc(sizeof(hash_entry));
    if (e == NULL) return TARVEX_ENOMEM;
    e->key = key;
    e->value = value;
    hash_bucket* b = &table->buckets[hash_table_index(table, table->hash(key))];
    list_add(b->head, &e->link);
    u32 n = ++b->len;
    table->count++;
    u32 t = table->max_bucket_len;
    if (n > t && (t == 1 || n % t == 1)) hash_table_split(table);
    return TARVEX_OK;
}

static hash_entry* hash_table_find(hash_table* table, const void* key, hash_bucket** bucket) {
    hash_bucket* b = &table->buckets[hash_table_index(table, table->hash(key))];
    for (list_link* l = b->head->next; l != b->head; l = l->next) {
        hash_entry* e = list_entry(l, hash_entry, link);
        if (table->compare(e->key, key) == 0) {
            *bucket = b;
            return e;
        }
    }
    return NULL;
}

void* hash_table_lookup(hash_table* table, const void* key) {
    if (table == NULL || key == NULL) return NULL;
    hash_bucket* b;
    hash_entry* e = hash_table_find(table, key, &b);
    return e ? e->value : NULL;
}

void* hash_table_remove(hash_table* table, const void* key, hash_table_free_fn key_free) {
    if (table == NULL || key == NULL) return NULL;
    hash_bucket* b;
    hash_entry* e = hash_table_find(table, key, &b);
    if (e == NULL) return NULL;
    list_del_init(&e->link);
    b->len--;
    table->count--;
    void* value = e->value;
    if (key_free) key_free(e->key);
    free(e);
    if (b->len == 0) hash_table_merge(table);
    return value;
}

u32 hash_table_foreach(hash_table* table, hash_table_visit_fn fn, void* context) {
    if (table == NULL || fn == NULL) return TARVEX_EINVAL;
    u32 n = hash_table_bucket_count(table);
    for (u32 i = 0; i < n; i++) {
        list_link* head = table->buckets[i].head;
        for (list_link* l = head->next; l != head; l = l->next) {
            hash_entry* e = list_entry(l, hash_entry, link);
            if (fn(e->key, e->value, context) != 0) return TARVEX_ECANCELED;
        }
    }
    return TARVEX_OK;
}

void hash_table_destroy(hash_table* table, hash_table_free_fn key_free,
                        hash_table_free_fn value_free) {
    if (table == NULL) return;
    u32 n = hash_table_bucket_count(table);
    for (u32 i = 0; i < n; i++) {
        list_link* head = table->buckets[i].head;
        list_link* l;
        while ((l = list_pop_front(head)) != NULL) {
            hash_entry* e = list_entry(l, hash_entry, link);
            if (key_free) key_free(e->key);
            if (value_free) value_free(e->value);
            free(e);
        }
        free(head);
    }
    free(table->buckets);
    free(table);
}
