// Reference-counted byte buffers: creation, references, release, and the
// clean-up of an event-library buffer that held a reference.
#include "foundation/refbuf.h"

#include <stdlib.h>

#include "foundation/secret.h"

refbuf* refbuf_new(u8* data, u32 len) {
    refbuf* buf = (refbuf*)malloc(sizeof(refbuf));
    if (buf == NULL) return NULL;
    buf->data = data;
    buf->len = len;
    buf->refs = 1;
    buf->secret = 0;
    return buf;
}

refbuf* refbuf_new_secret(u8* data, u32 len) {
    refbuf* buf = refbuf_new(data, len);
    if (buf) buf->secret = 1;
    return buf;
}

refbuf* refbuf_new_inline(u32 room) {
    refbuf* buf = (refbuf*)malloc(sizeof(refbuf) + (size_t)room);
    if (buf == NULL) return NULL;
    buf->data = (u8*)(buf + 1);
    buf->len = room;
    buf->refs = 1;
    buf->secret = 0;
    return buf;
}

void refbuf_ref(refbuf* buf) { buf->refs++; }

void refbuf_unref(refbuf* buf) {
    if (--buf->refs != 0) return;
    if (buf->secret && buf->data) memory_wipe(buf->data, buf->len);
    if (buf->data != (u8*)(buf + 1)) free(buf->data);
    free(buf);
}

void refbuf_evbuffer_cleanup(const void* data, size_t len, void* arg) {
    (void)data;
    (void)len;
    refbuf_unref((refbuf*)arg);
}
