// Reference-counted byte buffer shared by several holders on one thread at
// a time. The count is a plain field, not an atomic one.
#ifndef TARVEX_FOUNDATION_REFBUF_H
#define TARVEX_FOUNDATION_REFBUF_H

#include <stddef.h>

#include "platform/platform.h"

struct refbuf {
    u8* data;  // owned; may be NULL
    u32 len;
    u32 refs;
    u32 secret;  // 1: the last holder wipes the len bytes before freeing them
};

// A buffer {data, len, refs 1} that owns `data` from now on. NULL only when
// memory runs out; `data` then still belongs to the caller.
refbuf* refbuf_new(u8* data, u32 len);
// The same for bytes that carry a secret (a "Proxy-Authorization" line):
// they are wiped when the last holder lets go.
refbuf* refbuf_new_secret(u8* data, u32 len);
// A buffer {data, len, refs 1} whose `room` bytes of data live in the same
// allocation as the record (one allocation and one free instead of two);
// the caller fills them and sets len (at most room). NULL when memory runs
// out.
refbuf* refbuf_new_inline(u32 room);
void refbuf_ref(refbuf* buf);
// Drops one holder; the last one frees the data and the record.
void refbuf_unref(refbuf* buf);
// Clean-up callback for evbuffer_add_reference; `arg` is the refbuf, and
// the call releases the holder that queued the bytes.
void refbuf_evbuffer_cleanup(const void* data, size_t len, void* arg);

#endif
