#include <gtest/gtest.h>

#include <event2/buffer.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/refbuf.h"

namespace {

u8* copy_bytes(const char* text) {
    size_t n = strlen(text);
    u8* p = (u8*)malloc(n);
    memcpy(p, text, n);
    return p;
}

// Leaks or double frees of these paths show up under the address sanitizer.
TEST(Refbuf, LastReleaseFreesDataAndRecord) {
    refbuf* b = refbuf_new(copy_bytes("hello"), 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->refs, 1u);
    EXPECT_EQ(b->len, 5u);
    refbuf_ref(b);
    EXPECT_EQ(b->refs, 2u);
    refbuf_unref(b);
    EXPECT_EQ(b->refs, 1u);
    EXPECT_EQ(memcmp(b->data, "hello", 5), 0);
    refbuf_unref(b);

    refbuf* empty = refbuf_new(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    refbuf_unref(empty);
}

// The queuing pattern of a connection: add a holder, queue the bytes by
// reference, drop the creator's holder. The event buffer's holder alone
// keeps the bytes alive until the buffer lets go of them.
TEST(Refbuf, QueuedByReferenceLivesUntilTheEventBufferLetsGo) {
    struct case_t {
        const char* name;
        bool drain;  // drain the bytes rather than free the buffer
    } cases[] = {{"drain", true}, {"free", false}};
    for (const case_t& c : cases) {
        SCOPED_TRACE(c.name);
        refbuf* b = refbuf_new(copy_bytes("0123456789"), 10);
        ASSERT_NE(b, nullptr);
        refbuf_ref(b);  // the extra holder is for the event buffer
        // A second buffer keeps the record alive so that its count stays
        // observable after the event buffer's release.
        refbuf_ref(b);
        evbuffer* ev = evbuffer_new();
        ASSERT_NE(ev, nullptr);
        ASSERT_EQ(evbuffer_add_reference(ev, b->data, b->len, refbuf_evbuffer_cleanup, b), 0);
        refbuf_unref(b);  // the creator lets go
        EXPECT_EQ(b->refs, 2u);
        if (c.drain) {
            ASSERT_EQ(evbuffer_drain(ev, 4), 0);
            EXPECT_EQ(b->refs, 2u);  // bytes still queued
            char peek[6];
            ASSERT_EQ(evbuffer_copyout(ev, peek, 6), 6);
            EXPECT_EQ(memcmp(peek, "456789", 6), 0);
            ASSERT_EQ(evbuffer_drain(ev, 6), 0);
            EXPECT_EQ(b->refs, 1u);  // released exactly once, now
            evbuffer_free(ev);
        } else {
            evbuffer_free(ev);
            EXPECT_EQ(b->refs, 1u);
        }
        refbuf_unref(b);  // the last holder frees it
    }
}

// The failure path of queuing: the holder added for the attempt is taken
// back, so the count is where it was before.
TEST(Refbuf, FailedQueuingRestoresTheCount) {
    refbuf* b = refbuf_new(copy_bytes("abc"), 3);
    ASSERT_NE(b, nullptr);
    evbuffer* ev = evbuffer_new();
    ASSERT_NE(ev, nullptr);
    ASSERT_EQ(evbuffer_freeze(ev, 0), 0);  // a frozen end refuses additions
    refbuf_ref(b);
    ASSERT_NE(evbuffer_add_reference(ev, b->data, b->len, refbuf_evbuffer_cleanup, b), 0);
    refbuf_unref(b);
    EXPECT_EQ(b->refs, 1u);
    EXPECT_EQ(evbuffer_get_length(ev), 0u);
    evbuffer_free(ev);
    EXPECT_EQ(b->refs, 1u);
    refbuf_unref(b);
}

}  // namespace
