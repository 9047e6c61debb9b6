// Query bodies.
#include "engine/request_body.h"

#include <jansson.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/crc32.h"
#include "foundation/refbuf.h"

#define PACKET_HEADER     10u
#define PACKET_MAX        0xFFFFFFFFull
#define NAME_MAX_WITH_NUL 0xFFFFu

static void write_u32le(u8* p, u32 v) {
    p[0] = (u8)v;
    p[1] = (u8)(v >> 8);
    p[2] = (u8)(v >> 16);
    p[3] = (u8)(v >> 24);
}

int text_is_json(const char* text) {
    json_t* value = json_loads(text, 0, NULL);
    if (!value) return 0;
    json_decref(value);
    return 1;
}

u32 request_body_single(request* req, const query* q, u32 kind) {
    req->desc.flags |= REQUEST_SINGLE;
    if (q->part_count == 0) return 0;
    u32 len = q->length;
    if (!q->part && len) return TARVEX_EINVAL;
    // One byte more for the zero that ends the text for the JSON test; the
    // zero is not sent.
    // The copy lives in the buffer's own allocation.
    if (len == 0xFFFFFFFFu) return TARVEX_EINVAL;
    refbuf* body = refbuf_new_inline(len + 1);
    if (!body) return TARVEX_ENOMEM;
    u8* copy = body->data;
    if (len) memcpy(copy, q->part, len);
    copy[len] = 0;
    body->len = len;
    int json =
        kind == REQUEST_KIND_JSON || (kind == REQUEST_KIND_AUTO && text_is_json((const char*)copy));
    req->desc.body = body;
    if (json) {
        req->desc.flags |= REQUEST_JSON;
        req->desc.content_type = REQUEST_CONTENT_JSON;
    } else {
        req->desc.content_type = REQUEST_CONTENT_OCTETS;
    }
    return 0;
}

u32 query_packet_build(const query* q, u8** out, u32* len) {
    size_t path_len = strlen(q->path);
    if (path_len >= NAME_MAX_WITH_NUL) return TARVEX_EINVAL;
    u32 n = (u32)path_len + 1;

    // The total is summed in 64 bits and refused once it passes what the
    // packet's 32-bit length field can hold.
    u64 total = PACKET_HEADER + n;
    for (u32 i = 0; i < q->part_count; i++) {
        if (!q->parts[i] && q->lengths[i]) return TARVEX_EINVAL;
        total += 4ull + q->lengths[i];
        if (total > PACKET_MAX) return TARVEX_EINVAL;
    }
    if ((u64)(size_t)total != total) return TARVEX_EINVAL;

    u8* p = (u8*)malloc((size_t)total);
    if (!p) return TARVEX_ENOMEM;
    write_u32le(p + 4, (u32)total);
    p[8] = (u8)n;
    p[9] = (u8)(n >> 8);
    memcpy(p + PACKET_HEADER, q->path, n);
    size_t at = PACKET_HEADER + n;
    for (u32 i = 0; i < q->part_count; i++) {
        u32 l = q->lengths[i];
        write_u32le(p + at, l);
        at += 4;
        if (l) memcpy(p + at, q->parts[i], l);
        at += l;
    }
    // Check value over everything after it, from 0xFFFFFFFF, stored as it
    // comes out.
    write_u32le(p, crc32_update(p + 4, (u32)total - 4, 0xFFFFFFFFu));
    *out = p;
    *len = (u32)total;
    return 0;
}

u32 request_body_packet(request* req, const query* q) {
    u8* packet = NULL;
    u32 len = 0;
    u32 rc = query_packet_build(q, &packet, &len);
    if (rc != 0) return rc;
    refbuf* body = refbuf_new(packet, len);
    if (!body) {
        free(packet);
        return TARVEX_ENOMEM;
    }
    req->desc.body = body;
    req->desc.content_type = REQUEST_CONTENT_OCTETS;
    return 0;
}
