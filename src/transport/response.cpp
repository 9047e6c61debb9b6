// Responses and the framing of answer bodies. Every length in a body is
// checked against what remains of it before it is used.
#include "transport/response.h"

#include <stdlib.h>
#include <string.h>

static u32 read_u32le(const u8* p) {
    return (u32)p[0] | ((u32)p[1] << 8) | ((u32)p[2] << 16) | ((u32)p[3] << 24);
}

// The record and its delivery room, which starts at a pointer-aligned
// offset behind it.
enum {
    RESPONSE_ROOM_OFFSET = (sizeof(response) + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*)
};

response* response_new(void) {
    return (response*)calloc(1, RESPONSE_ROOM_OFFSET + RESPONSE_DELIVERY_ROOM);
}

void* response_delivery_room(response* resp) {
    return resp ? (char*)resp + RESPONSE_ROOM_OFFSET : NULL;
}

void response_free(response* resp) {
    if (!resp) return;
    if (resp->part_count > 1) {
        free(resp->parts);
        free(resp->lengths);
    }
    free(resp->body);
    free(resp);
}

static void set_one_part(response* resp, u32 offset, u32 len) {
    resp->part_count = 1;
    resp->part = len ? resp->body + offset : NULL;
    resp->length = len;
}

u32 response_unframe_single(response* resp) {
    u32 b = resp->body_length;
    if (b == 0) return 0;
    if (!resp->body) return TARVEX_ERESPDECODE;
    if (resp->body_kind == TARVEX_BODY_JSON || resp->body_kind == TARVEX_BODY_TEXT) {
        set_one_part(resp, 0, b);
        return 0;
    }
    if (b < 4 || read_u32le(resp->body) != b - 4) return TARVEX_ERESPDECODE;
    set_one_part(resp, 4, b - 4);
    return 0;
}

u32 response_unframe_multi(response* resp) {
    u32 b = resp->body_length;
    const u8* body = resp->body;
    if (b < 4 || !body || read_u32le(body) != b) return TARVEX_ERESPDECODE;

    // First walk: validate every length against the bytes that remain.
    u32 count = 0;
    u32 pos = 4;
    while (pos < b) {
        if (b - pos < 4) return TARVEX_ERESPDECODE;
        u32 len = read_u32le(body + pos);
        pos += 4;
        if (len > b - pos) return TARVEX_ERESPDECODE;
        pos += len;
        count++;
    }

    if (count == 0) return 0;
    if (count == 1) {
        set_one_part(resp, 8, b - 8);
        return 0;
    }
    u8** parts = (u8**)malloc((size_t)count * sizeof *parts);
    u32* lengths = (u32*)malloc((size_t)count * sizeof *lengths);
    if (!parts || !lengths) {
        free(parts);
        free(lengths);
        return TARVEX_ENOMEM;
    }
    pos = 4;
    for (u32 i = 0; i < count; i++) {
        u32 len = read_u32le(body + pos);
        pos += 4;
        parts[i] = len ? resp->body + pos : NULL;
        lengths[i] = len;
        pos += len;
    }
    resp->part_count = count;
    resp->parts = parts;
    resp->lengths = lengths;
    return 0;
}
