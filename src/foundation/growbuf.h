// A growable byte buffer with a hard cap.
//
// The buffer is one allocation of capacity plus one byte: the bytes held are
// always followed by a zero byte, so a buffer of text can be read as a
// C string. It grows geometrically (at least doubling, in steps of whole
// 4 KiB pages with room to spare), so appending n bytes in pieces costs a
// logarithmic number of copies, and never beyond its limit. Sizes are 64-bit
// throughout. A buffer made with GROWBUF_WIPE zeroes every allocation it
// gives back (on growth and on free), for bytes that may carry secrets.
//
// A zeroed record is an empty buffer with limit 0; growbuf_init sets the
// limit. No locking: each buffer's owner guards it.
#ifndef TARVEX_FOUNDATION_GROWBUF_H
#define TARVEX_FOUNDATION_GROWBUF_H

#include "platform/platform.h"

enum {
    GROWBUF_WIPE = 0x1,  // zero the memory before it is freed
};

struct growbuf {
    u8* data;      // capacity + 1 bytes, or NULL while nothing is allocated
    u64 length;    // bytes held; data[length] is 0
    u64 capacity;  // bytes that fit without growing
    u64 limit;     // the most bytes the buffer may ever hold
    u32 flags;     // GROWBUF_*
};

// An empty buffer that may hold up to limit bytes. Allocates nothing.
void growbuf_init(growbuf* b, u64 limit, u32 flags);

// Makes room for at least capacity bytes in all, exactly that much when the
// buffer must grow (for a size known in advance). 0; TARVEX_EOVERFLOW when
// capacity is above the limit; TARVEX_ENOMEM. The contents are kept.
u32 growbuf_reserve(growbuf* b, u64 capacity);

// Makes room for at least extra more bytes behind those held, growing
// geometrically. 0; TARVEX_EOVERFLOW when length + extra would pass the
// limit; TARVEX_ENOMEM. On failure the buffer is unchanged.
u32 growbuf_make_room(growbuf* b, u64 extra);

// Appends count bytes, growing as growbuf_make_room does. 0;
// TARVEX_EOVERFLOW (nothing appended) when the limit would be passed;
// TARVEX_ENOMEM.
u32 growbuf_append(growbuf* b, const void* bytes, u64 count);

// Appends a NUL-terminated text without its NUL.
u32 growbuf_append_text(growbuf* b, const char* text);

// Hands out the allocation (the bytes held and the zero byte behind them;
// NULL when nothing was allocated) with *length set, and leaves the buffer
// empty with its limit and flags. The caller frees it (wiping it first when
// it may hold secrets).
u8* growbuf_take(growbuf* b, u64* length);

// Frees the allocation (wiped first under GROWBUF_WIPE) and leaves the
// buffer empty with its limit and flags.
void growbuf_free(growbuf* b);

#endif
