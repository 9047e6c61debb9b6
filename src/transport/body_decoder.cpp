// The response body buffer and its gzip and deflate decoding.
#include "transport/body_decoder.h"

#include <stdlib.h>
#include <string.h>
#include <zlib.h>

// zlib window bits 15 plus 32: a zlib or a gzip header is detected from the
// data; a raw deflate stream is not accepted.
static const int k_window_bits = 47;

static int body_resize(response_reader* r, u32 capacity) {
    u8* grown = (u8*)realloc(r->body, (size_t)capacity + 1);
    if (!grown) return -1;
    r->body = grown;
    r->body_capacity = capacity;
    return 0;
}

int body_buffer_open(response_reader* r, u32 capacity) {
    r->body = (u8*)malloc((size_t)capacity + 1);
    if (!r->body) return -1;
    r->body[0] = 0;
    r->body[capacity] = 0;
    r->body_capacity = capacity;
    r->body_length = 0;
    return 0;
}

int body_buffer_append(response_reader* r, const u8* piece, u32 count) {
    u64 needed = (u64)r->body_length + count;
    if (needed > READER_BODY_LIMIT) return -1;
    if (needed > r->body_capacity) {
        // Double, at least to the next multiple of 4096 with room to spare,
        // so a body of unknown length costs a logarithmic number of copies.
        u64 grown = ((needed + 4096) / 4096) * 4096;
        if (grown < 2 * (u64)r->body_capacity) grown = 2 * (u64)r->body_capacity;
        if (grown > READER_BODY_LIMIT) grown = READER_BODY_LIMIT;
        if (body_resize(r, (u32)grown) != 0) return -1;
    }
    memcpy(r->body + r->body_length, piece, count);
    r->body_length = (u32)needed;
    r->body[r->body_length] = 0;
    return 0;
}

int body_decoder_start(response_reader* r) {
    z_stream* z = (z_stream*)calloc(1, sizeof(z_stream));
    if (!z) return -1;
    if (inflateInit2(z, k_window_bits) != Z_OK) {
        free(z);
        return -1;
    }
    r->decoder = z;
    r->decoder_ended = 0;
    return 0;
}

void body_decoder_release(response_reader* r) {
    if (!r->decoder) return;
    inflateEnd(r->decoder);
    free(r->decoder);
    r->decoder = NULL;
}

// Grows a decoded body geometrically. The buffer may reach one byte past
// the limit, so that a stream decoding to more than the limit is seen as
// such rather than stalling at a full buffer.
static int decoded_grow(response_reader* r) {
    const u64 ceiling = (u64)READER_BODY_LIMIT + 1;
    if (r->body_capacity >= ceiling) return -1;
    u64 grown = (((u64)r->body_capacity + 8164) / 4096) * 4096;
    if (grown < 2 * (u64)r->body_capacity) grown = 2 * (u64)r->body_capacity;
    if (grown > ceiling) grown = ceiling;
    return body_resize(r, (u32)grown);
}

int body_decoder_feed(response_reader* r, const u8* piece, u32 count) {
    z_stream* z = r->decoder;
    if (!z) return -1;
    if (r->decoder_ended) return count ? -1 : 0;  // bytes behind the stream's end
    z->next_in = (Bytef*)piece;
    z->avail_in = count;
    for (;;) {
        if (r->body_length == r->body_capacity && decoded_grow(r) != 0) return -1;
        z->next_out = r->body + r->body_length;
        z->avail_out = r->body_capacity - r->body_length;
        uInt in_before = z->avail_in;
        uInt out_before = z->avail_out;
        int rc = inflate(z, Z_NO_FLUSH);
        if (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR)
            r->body_length = r->body_capacity - z->avail_out;
        else {
            // Z_NEED_DICT counts as corrupt data, like Z_DATA_ERROR.
            body_decoder_release(r);
            return -1;
        }
        if (r->body_length > READER_BODY_LIMIT) return -1;
        if (rc == Z_STREAM_END) {
            r->decoder_ended = 1;
            return z->avail_in ? -1 : 0;
        }
        // A full output buffer may leave output inside the decoder even when
        // every input byte was taken: give it room and call it again.
        if (z->avail_out == 0) continue;
        if (z->avail_in == 0) return 0;
        // Input left and room left: inflate always progresses then; if it
        // did not, the stream is unusable.
        if (z->avail_in == in_before && z->avail_out == out_before) {
            body_decoder_release(r);
            return -1;
        }
    }
}

int body_decoder_finish(response_reader* r) {
    if (!r->decoder) return 0;
    // An encoded response with no body bytes at all is an empty body; a
    // stream that began but stopped short of its end marker is truncated.
    int truncated = !r->decoder_ended && r->decoder->total_in > 0;
    body_decoder_release(r);
    return truncated ? -1 : 0;
}
