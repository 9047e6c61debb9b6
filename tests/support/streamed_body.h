// A request body that a test's connection streams through its body
// provider, a piece per drain of the output, with the rewind hook that
// starts it again from its first byte. One such body at a time.
#ifndef TARVEX_TEST_STREAMED_BODY_H
#define TARVEX_TEST_STREAMED_BODY_H

#include <event2/buffer.h>
#include <event2/bufferevent.h>

#include <algorithm>
#include <string>

#include "transport/http_conn.h"

struct StreamedBody {
    std::string data;
    size_t piece = 4096;
    size_t at = 0;     // bytes provided since the last rewind
    int rewinds = 0;
    refbuf buf = {};   // the request's body: its length only
    ~StreamedBody();
};

inline StreamedBody*& streamed_body_current() {
    static StreamedBody* current = nullptr;
    return current;
}

inline StreamedBody::~StreamedBody() {
    if (streamed_body_current() == this) streamed_body_current() = nullptr;
}

inline void streamed_body_provide(http_conn* c) {
    StreamedBody* b = streamed_body_current();
    if (!b || b->at >= b->data.size()) return;
    size_t n = std::min(b->piece, b->data.size() - b->at);
    evbuffer_add(bufferevent_get_output(c->bev), b->data.data() + b->at, n);
    b->at += n;
}

inline void streamed_body_rewind(http_conn*) {
    StreamedBody* b = streamed_body_current();
    if (!b) return;
    b->at = 0;
    b->rewinds++;
}

// Makes the body the request's, streamed by the connection (which must be
// made with HTTP_CONN_STREAMED_BODY).
inline void streamed_body_attach(StreamedBody* b, http_conn* c, request_desc* desc) {
    b->buf.data = nullptr;
    b->buf.len = (u32)b->data.size();
    b->buf.refs = 1;
    desc->body = &b->buf;
    c->body_provider = streamed_body_provide;
    c->rewind = streamed_body_rewind;
    streamed_body_current() = b;
}

#endif
