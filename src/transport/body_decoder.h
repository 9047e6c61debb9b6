// The body buffer of a response reader and the gzip and deflate decoder
// that fills it. Used by the response reader only.
#ifndef TARVEX_TRANSPORT_BODY_DECODER_H
#define TARVEX_TRANSPORT_BODY_DECODER_H

#include "platform/platform.h"
#include "transport/response_reader.h"

// Sets up the body buffer with room for capacity bytes, bounded for a
// collected body (encoded 0) or a decoded one (encoded 1). 0 or -1.
int body_buffer_open(response_reader* reader, u32 capacity, int encoded);

// Appends a piece of an unencoded body, growing the buffer geometrically.
// -1 when memory runs out or the body would pass READER_BODY_LIMIT.
int body_buffer_append(response_reader* reader, const u8* piece, u32 count);

// Starts the decoder for a gzip or zlib stream. 0 or -1.
int body_decoder_start(response_reader* reader);

// Inflates a piece into the body buffer. -1 on corrupt data, a stream that
// needs a dictionary, bytes behind the end of the stream, no memory or a
// decoded body above READER_BODY_LIMIT.
int body_decoder_feed(response_reader* reader, const u8* piece, u32 count);

// The message ended: releases the decoder. -1 when the stream took input
// but never reached its end marker, so its check value was never verified.
int body_decoder_finish(response_reader* reader);

// Releases the decoder, if any.
void body_decoder_release(response_reader* reader);

#endif
