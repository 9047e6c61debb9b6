// The response body buffer and its gzip and deflate decoding.
#include "transport/body_decoder.h"

#include <stdlib.h>
#include <zlib.h>

// zlib window bits 15 plus 32: a zlib or a gzip header is detected from the
// data; a raw deflate stream is not accepted.
static const int k_window_bits = 47;

int body_buffer_open(response_reader* r, u32 capacity, int encoded) {
    // A decoded body may reach one byte past the limit, so that a stream
    // decoding to more than the limit is seen as such rather than stalling
    // at a full buffer.
    growbuf_free(&r->body);
    growbuf_init(&r->body, encoded ? (u64)READER_BODY_LIMIT + 1 : (u64)READER_BODY_LIMIT, 0);
    return growbuf_reserve(&r->body, capacity) == 0 ? 0 : -1;
}

int body_buffer_append(response_reader* r, const u8* piece, u32 count) {
    return growbuf_append(&r->body, piece, count) == 0 ? 0 : -1;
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

int body_decoder_feed(response_reader* r, const u8* piece, u32 count) {
    z_stream* z = r->decoder;
    if (!z) return -1;
    if (r->decoder_ended) return count ? -1 : 0;  // bytes behind the stream's end
    z->next_in = (Bytef*)piece;
    z->avail_in = count;
    growbuf* body = &r->body;
    for (;;) {
        if (body->length == body->capacity && growbuf_make_room(body, 1) != 0) return -1;
        // The room left is at most the body limit, far below 4 GiB.
        z->next_out = body->data + body->length;
        z->avail_out = (uInt)(body->capacity - body->length);
        uInt in_before = z->avail_in;
        uInt out_before = z->avail_out;
        int rc = inflate(z, Z_NO_FLUSH);
        if (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR) {
            body->length = body->capacity - z->avail_out;
            body->data[body->length] = 0;
        } else {
            // Z_NEED_DICT counts as corrupt data, like Z_DATA_ERROR.
            body_decoder_release(r);
            return -1;
        }
        if (body->length > READER_BODY_LIMIT) return -1;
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
