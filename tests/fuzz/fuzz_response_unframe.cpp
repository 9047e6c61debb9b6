// The framing of answer bodies into parts.
//
// Byte 0 chooses: bit 0 the single-part or the multi-part framing, bits 1
// and 2 the body kind, bit 3 whether the rest is the body as it came or
// parts that the target frames itself. An answer is cut by the library and
// by a model of the framing written here; both must agree on the result and
// on every part, each part must lie inside the body, and a framed body must
// come back as the parts it was made of.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "transport/response.h"

namespace {

u32 le32(const std::string& b, size_t at) {
    return (u32)(u8)b[at] | ((u32)(u8)b[at + 1] << 8) | ((u32)(u8)b[at + 2] << 16) |
           ((u32)(u8)b[at + 3] << 24);
}

void put32(std::string& b, u32 v) {
    for (int i = 0; i < 4; i++) b += (char)(v >> (8 * i));
}

struct cut {
    u32 rc;
    std::vector<std::pair<size_t, u32>> parts;  // offset and length
};

cut model_cut(const std::string& b, bool single, u32 kind) {
    cut c{0, {}};
    if (single) {
        if (b.empty()) return c;
        if (kind == TARVEX_BODY_JSON || kind == TARVEX_BODY_TEXT) {
            c.parts.push_back({0, (u32)b.size()});
            return c;
        }
        if (b.size() < 4 || le32(b, 0) != b.size() - 4) return {20017, {}};
        c.parts.push_back({4, (u32)b.size() - 4});
        return c;
    }
    if (b.size() < 4 || le32(b, 0) != b.size()) return {20017, {}};
    size_t pos = 4;
    while (pos < b.size()) {
        if (b.size() - pos < 4) return {20017, {}};
        u32 len = le32(b, pos);
        pos += 4;
        if (len > b.size() - pos) return {20017, {}};
        c.parts.push_back({pos, len});
        pos += len;
    }
    return c;
}

// The parts of a response as offsets into its body.
std::vector<std::pair<size_t, u32>> parts_of(const response* r) {
    std::vector<std::pair<size_t, u32>> out;
    const u8* body = r->body;
    auto add = [&](const u8* part, u32 len) {
        if (len == 0) {
            FUZZ_CHECK(part == NULL);
            out.push_back({0, 0});
            return;
        }
        FUZZ_CHECK(part >= body && part + len <= body + r->body_length);
        out.push_back({(size_t)(part - body), len});
    };
    if (r->part_count == 1) add(r->part, r->length);
    for (u32 i = 0; r->part_count > 1 && i < r->part_count; i++) add(r->parts[i], r->lengths[i]);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_bytes in(data, size);
    uint8_t mode = in.byte();
    bool single = (mode & 1) != 0;
    u32 kind = ((mode >> 1) & 3) % 3;  // the three body kinds
    bool build = (mode & 8) != 0;
    std::vector<std::string> made;

    std::string body;
    if (!build) {
        size_t got = 0;
        const u8* rest = in.take(in.left(), &got);
        body.assign((const char*)rest, got);
    } else if (single) {
        size_t got = 0;
        const u8* rest = in.take(in.left(), &got);
        made.emplace_back((const char*)rest, got);
        if (kind == TARVEX_BODY_OTHER) put32(body, (u32)got);
        body += made[0];
    } else {
        // Each part: one byte of length, then that many bytes.
        while (in.left() > 0) {
            size_t got = 0;
            const u8* p = in.take(in.byte(), &got);
            made.emplace_back((const char*)p, got);
        }
        std::string rest;
        for (const std::string& p : made) {
            put32(rest, (u32)p.size());
            rest += p;
        }
        put32(body, (u32)(rest.size() + 4));
        body += rest;
    }

    response* r = response_new();
    FUZZ_CHECK(r != NULL);
    r->body_kind = kind;
    r->body_length = (u32)body.size();
    if (!body.empty()) {
        // Exactly the body's size, so that a read past its end is seen.
        r->body = (u8*)malloc(body.size());
        memcpy(r->body, body.data(), body.size());
    }
    u32 rc = single ? response_unframe_single(r) : response_unframe_multi(r);
    cut expect = model_cut(body, single, kind);
    FUZZ_CHECK(rc == expect.rc);
    if (rc == 0) {
        std::vector<std::pair<size_t, u32>> got = parts_of(r);
        FUZZ_CHECK(got.size() == expect.parts.size());
        for (size_t i = 0; i < got.size(); i++) {
            FUZZ_CHECK(got[i].second == expect.parts[i].second);
            if (got[i].second) FUZZ_CHECK(got[i].first == expect.parts[i].first);
        }
    } else {
        FUZZ_CHECK(r->part_count == 0);
    }
    if (build && !(single && made[0].empty())) {
        FUZZ_CHECK(rc == 0);
        std::vector<std::pair<size_t, u32>> got = parts_of(r);
        FUZZ_CHECK(got.size() == made.size());
        for (size_t i = 0; i < made.size(); i++)
            FUZZ_CHECK(std::string((const char*)r->body + got[i].first, got[i].second) == made[i]);
    }
    response_free(r);
    return 0;
}
