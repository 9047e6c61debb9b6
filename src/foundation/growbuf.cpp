// The bounded growable buffer: growth policy, wiping and hand-over.
#include "foundation/growbuf.h"

#include <stdlib.h>
#include <string.h>

#include "foundation/testing.h"
#include "foundation/wipe.h"
#include "tarvex.h"

static const u64 k_page = 4096;

static void (*test_release)(void* block, u64 size);

void growbuf_test_set_release(void (*release)(void* block, u64 size)) { test_release = release; }

// Gives back an allocation of capacity plus one bytes, wiped first when the
// buffer asks for it.
static void block_release(const growbuf* b, u8* block, u64 capacity) {
    if (!block) return;
    if (b->flags & GROWBUF_WIPE) memory_wipe(block, (size_t)capacity + 1);
    if (test_release)
        test_release(block, capacity + 1);
    else
        free(block);
}

void growbuf_init(growbuf* b, u64 limit, u32 flags) {
    b->data = NULL;
    b->length = 0;
    b->capacity = 0;
    // One byte more than the limit is always allocated, and the allocation
    // size must fit a size_t on every target.
    const u64 most = (u64)(size_t)-1 - 1;
    b->limit = limit > most ? most : limit;
    b->flags = flags;
}

// Moves the contents into an allocation of capacity plus one byte.
static u32 growbuf_resize(growbuf* b, u64 capacity) {
    u8* grown;
    if (b->flags & GROWBUF_WIPE) {
        // realloc could leave a copy of the old bytes behind in freed memory.
        grown = (u8*)malloc((size_t)capacity + 1);
        if (!grown) return TARVEX_ENOMEM;
        if (b->data) memcpy(grown, b->data, (size_t)b->length);
        block_release(b, b->data, b->capacity);
    } else {
        grown = (u8*)realloc(b->data, (size_t)capacity + 1);
        if (!grown) return TARVEX_ENOMEM;
    }
    grown[b->length] = 0;
    b->data = grown;
    b->capacity = capacity;
    return TARVEX_OK;
}

u32 growbuf_reserve(growbuf* b, u64 capacity) {
    if (capacity > b->limit) return TARVEX_EOVERFLOW;
    if (b->data && capacity <= b->capacity) return TARVEX_OK;
    return growbuf_resize(b, capacity);
}

u32 growbuf_make_room(growbuf* b, u64 extra) {
    if (extra > b->limit - b->length) return TARVEX_EOVERFLOW;
    u64 needed = b->length + extra;
    if (b->data && needed <= b->capacity) return TARVEX_OK;
    // At least the next whole page with room to spare, at least double,
    // at most the limit.
    u64 grown = b->limit;
    if (b->limit > k_page && needed < b->limit - k_page) {
        grown = needed / k_page * k_page + k_page;
        if (b->capacity >= b->limit / 2)
            grown = b->limit;
        else if (grown < 2 * b->capacity)
            grown = 2 * b->capacity;
    }
    return growbuf_resize(b, grown);
}

u32 growbuf_append(growbuf* b, const void* bytes, u64 count) {
    u32 rc = growbuf_make_room(b, count);
    if (rc != TARVEX_OK) return rc;
    if (count) memcpy(b->data + b->length, bytes, (size_t)count);
    b->length += count;
    b->data[b->length] = 0;
    return TARVEX_OK;
}

u32 growbuf_append_text(growbuf* b, const char* text) {
    return growbuf_append(b, text, strlen(text));
}

u8* growbuf_take(growbuf* b, u64* length) {
    u8* data = b->data;
    if (length) *length = b->length;
    b->data = NULL;
    b->length = 0;
    b->capacity = 0;
    return data;
}

void growbuf_free(growbuf* b) {
    block_release(b, b->data, b->capacity);
    b->data = NULL;
    b->length = 0;
    b->capacity = 0;
}
