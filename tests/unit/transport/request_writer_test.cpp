#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "transport/http_conn_flags.h"
#include "transport/request_writer.h"

namespace {

const std::string kUserAgent =
    "User-Agent: VEMO v2.2.2.38418 Dec 15 2016 12:51:50 windows_amd64\r\n";
const std::string kDirectBlock = kUserAgent + "Accept: */*\r\n"
                                              "Connection: Keep-Alive\r\n"
                                              "Accept-Encoding: gzip,deflate\r\n";
const std::string kProxyBlock = kUserAgent + "Accept: */*\r\n"
                                             "Connection: Keep-Alive\r\n"
                                             "Proxy-Connection: Keep-Alive\r\n"
                                             "Accept-Encoding: gzip,deflate\r\n";

refbuf* make_buf(const std::string& s) {
    u8* data = (u8*)malloc(s.size() ? s.size() : 1);
    memcpy(data, s.data(), s.size());
    return refbuf_new(data, (u32)s.size());
}

// One connection's worth of writer inputs, with owned storage.
struct Conn {
    std::string host = "api.example";
    std::string path = "query";
    bool has_path = true;
    std::string identity;
    endpoint ep{};
    request_desc rq{};
    http_text_input in{};

    Conn() {
        ep.http_port = 8080;
        ep.https_port = 443;
    }
    ~Conn() {
        if (rq.body) refbuf_unref(rq.body);
    }
    void body(const std::string& b, u32 type) {
        if (rq.body) refbuf_unref(rq.body);
        rq.body = make_buf(b);
        rq.content_type = type;
    }
    const http_text_input* input() {
        ep.host = host.empty() ? nullptr : &host[0];
        ep.host_length = (u32)host.size();
        rq.path = has_path ? &path[0] : nullptr;
        in.target = &ep;
        in.request = &rq;
        in.identity = identity.empty() ? nullptr : identity.data();
        in.identity_length = (u32)identity.size();
        return &in;
    }
};

// Builds the text, checks the zero byte behind it and the size estimate.
std::string build(Conn& c, const std::string* extra = nullptr) {
    refbuf* x = extra ? make_buf(*extra) : nullptr;
    refbuf* out = nullptr;
    u32 rc = http_request_build(c.input(), x, &out);
    EXPECT_EQ(rc, 0u);
    if (rc != 0) {
        if (x) refbuf_unref(x);
        return "<failed>";
    }
    EXPECT_EQ(out->refs, 1u);
    EXPECT_EQ(out->data[out->len], 0) << "zero byte after the text";
    EXPECT_LE((u64)out->len + 1, http_request_size(c.input()) + (x ? x->len : 0));
    std::string s((const char*)out->data, out->len);
    refbuf_unref(out);
    if (x) refbuf_unref(x);
    return s;
}

std::string build_connect(Conn& c, const std::string* extra = nullptr) {
    refbuf* x = extra ? make_buf(*extra) : nullptr;
    refbuf* out = nullptr;
    u32 rc = http_connect_build(c.input(), x, &out);
    if (x) refbuf_unref(x);
    EXPECT_EQ(rc, 0u);
    if (rc != 0) return "<failed>";
    EXPECT_EQ(out->data[out->len], 0);
    std::string s((const char*)out->data, out->len);
    refbuf_unref(out);
    return s;
}

TEST(RequestWriter, DirectGetIsRequestLineHostBlockAndEmptyLine) {
    Conn c;
    EXPECT_EQ(build(c), "GET /query HTTP/1.1\r\nHost: api.example\r\n" + kDirectBlock + "\r\n");
    EXPECT_EQ(kDirectBlock.size(), 134u);
    EXPECT_EQ(kProxyBlock.size(), 164u);
}

TEST(RequestWriter, DirectPostWithEveryOptionalLineInOrder) {
    Conn c;
    c.identity =
        "X-Tarvex-UUID: 0123456789abcdef0123456789abcdef0123\r\nX-Tarvex-ClientID: cid\r\n";
    c.body("{\"a\":1}", REQUEST_CONTENT_JSON);
    c.rq.flags = REQUEST_FLAG_REPORT | 0x3;  // owner bits are not read
    c.in.conn_flags = HTTP_CONN_SECOND_SERVER | HTTP_CONN_TLS;
    std::string extra = "Proxy-Authorization: Basic dTpw\r\n";
    EXPECT_EQ(build(c, &extra), "POST /query HTTP/1.1\r\nHost: api.example\r\n" + kDirectBlock +
                                    c.identity +
                                    "X-Tarvex-Fallback: 1\r\n"
                                    "X-Tarvex-Report: 1\r\n"
                                    "Content-Type: application/json\r\n"
                                    "Content-Length: 7\r\n" +
                                    extra + "\r\n");
}

TEST(RequestWriter, ThroughProxyUsesAbsoluteFormWithoutPort) {
    Conn c;
    c.in.conn_flags = HTTP_CONN_VIA_PROXY;
    EXPECT_EQ(build(c), "GET http://api.example/query HTTP/1.1\r\nHost: api.example\r\n" +
                            kProxyBlock + "\r\n");

    // Inside a tunnel the request keeps the absolute form; a Proxy-Authorization
    // line goes only where the caller gives one.
    c.in.conn_flags = HTTP_CONN_VIA_PROXY | HTTP_CONN_TLS;
    c.body("", 1);
    EXPECT_EQ(build(c), "POST http://api.example/query HTTP/1.1\r\nHost: api.example\r\n" +
                            kProxyBlock + "Content-Length: 0\r\n\r\n");
}

TEST(RequestWriter, WithoutHostNameThereIsNoHostLine) {
    Conn c;
    c.host.clear();
    EXPECT_EQ(build(c), "GET /query HTTP/1.1\r\n" + kDirectBlock + "\r\n");
    c.in.conn_flags = HTTP_CONN_VIA_PROXY;
    EXPECT_EQ(build(c), "GET http:///query HTTP/1.1\r\n" + kProxyBlock + "\r\n");
}

TEST(RequestWriter, LeadingSlashesOfThePathAreDropped) {
    struct {
        const char* path;  // nullptr: no path
        const char* target;
    } cases[] = {
        {"///a/b", "/a/b"},
        {"///", "/"},
        {"/", "/"},
        {"", "/"},
        {nullptr, "/"},
        {"a//b/", "/a//b/"},
        {"stats/vemo?x=1", "/stats/vemo?x=1"},
    };
    for (auto& t : cases) {
        Conn c;
        c.has_path = t.path != nullptr;
        c.path = t.path ? t.path : "";
        std::string text = build(c);
        EXPECT_EQ(text.substr(0, text.find("\r\n")), std::string("GET ") + t.target + " HTTP/1.1")
            << (t.path ? t.path : "(none)");
    }
}

TEST(RequestWriter, ContentHeadersByContentType) {
    struct {
        u32 type;
        std::string body;
        std::string lines;
    } cases[] = {
        {REQUEST_CONTENT_OCTETS, "abc",
         "Content-Type: application/octet-stream\r\nContent-Length: 3\r\n"},
        {REQUEST_CONTENT_JSON, "{}", "Content-Type: application/json\r\nContent-Length: 2\r\n"},
        {1, "hello", "Content-Length: 5\r\n"},
        {16, "", "Content-Length: 0\r\n"},
    };
    for (auto& t : cases) {
        Conn c;
        c.body(t.body, t.type);
        EXPECT_EQ(build(c),
                  "POST /query HTTP/1.1\r\nHost: api.example\r\n" + kDirectBlock + t.lines + "\r\n")
            << t.type;
    }
}

TEST(RequestWriter, ConnectCarriesHostPortUserAgentAndExtraOnly) {
    Conn c;
    c.identity = "X-Tarvex-ClientID: cid\r\n";
    c.body("{}", REQUEST_CONTENT_JSON);
    c.in.conn_flags = HTTP_CONN_VIA_PROXY | HTTP_CONN_TLS | HTTP_CONN_SECOND_SERVER;
    EXPECT_EQ(build_connect(c), "CONNECT api.example:443 HTTP/1.1\r\nHost: api.example:443\r\n" +
                                    kUserAgent + "\r\n");

    c.ep.https_port = 65535;
    std::string extra = "Proxy-Authorization: Negotiate YII=\r\n";
    EXPECT_EQ(build_connect(c, &extra),
              "CONNECT api.example:65535 HTTP/1.1\r\nHost: api.example:65535\r\n" + kUserAgent +
                  extra + "\r\n");
}

TEST(RequestWriter, ConnectWithoutHostNameBuildsNothing) {
    Conn c;
    c.host.clear();
    refbuf* out = nullptr;
    EXPECT_EQ(http_connect_build(c.input(), nullptr, &out), 12u);
    EXPECT_EQ(out, nullptr);
}

// A byte that could end the request line or a header early never reaches
// the wire: the build is refused before anything is written.
TEST(RequestWriter, UnsafeBytesInPathOrHostAreRefused) {
    const char* bad[] = {"a b", "a\r\nX-Evil: 1", "a\nb", "a\tb", "a\x7f", "caf\xc3\xa9", "\x01"};
    for (const char* s : bad) {
        Conn c;
        c.path = s;
        refbuf* out = nullptr;
        EXPECT_EQ(http_request_build(c.input(), nullptr, &out), 22u) << "path " << s;
        EXPECT_EQ(out, nullptr);

        Conn h;
        h.host = s;
        EXPECT_EQ(http_request_build(h.input(), nullptr, &out), 22u) << "host " << s;
        EXPECT_EQ(http_connect_build(h.input(), nullptr, &out), 22u) << "host " << s;
        EXPECT_EQ(out, nullptr);
    }
    // A NUL inside the counted host name is refused too.
    Conn n;
    n.host = std::string("api\0evil", 8);
    refbuf* out = nullptr;
    EXPECT_EQ(http_request_build(n.input(), nullptr, &out), 22u);
    // The edges of the accepted range pass.
    Conn ok;
    ok.path = "!~";
    ok.host = "!~";
    EXPECT_EQ(build(ok).substr(0, 16), "GET /!~ HTTP/1.1");
}

// The estimate must hold the largest text every combination can produce;
// build() checks it for each shape.
TEST(RequestWriter, EstimateHoldsEveryShape) {
    for (u32 shape = 0; shape < 32; shape++) {
        Conn c;
        c.host = (shape & 1) ? std::string(300, 'h') : std::string();
        c.path = std::string(257, '/') + "p";
        if (shape & 2) c.body("x", REQUEST_CONTENT_OCTETS);
        if (shape & 4) c.rq.flags = REQUEST_FLAG_REPORT;
        c.in.conn_flags =
            ((shape & 8) ? HTTP_CONN_VIA_PROXY : 0) | ((shape & 16) ? HTTP_CONN_SECOND_SERVER : 0);
        c.identity = "X-Tarvex-ClientID: abc\r\n";
        std::string text = build(c);
        EXPECT_NE(text, "<failed>") << shape;
        EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    }
}

}  // namespace
