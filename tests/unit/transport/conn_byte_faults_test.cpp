// Faults at every byte: recorded replies that the peer cuts after each byte
// offset in turn, and requests that the peer stops reading after each byte.
// Every exchange must end in exactly one completion with a defined result,
// the request must go out again only where the resend rules allow it (once
// after a drop, never after a complete answer), and nothing may leak (the
// ASan run checks that).
#if !defined(_WIN32)
#  include <gtest/gtest.h>
#  include <zlib.h>

#  include <set>
#  include <string>
#  include <vector>

#  include "support/cut_peer.h"
#  include "support/library_state.h"
#  include "transport/http_conn.h"

namespace {

std::string gzip_of(const std::string& text) {
    z_stream z;
    memset(&z, 0, sizeof z);
    EXPECT_EQ(Z_OK, deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY));
    std::string out(text.size() + 64, '\0');
    z.next_in = (Bytef*)text.data();
    z.avail_in = (uInt)text.size();
    z.next_out = (Bytef*)&out[0];
    z.avail_out = (uInt)out.size();
    EXPECT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string with_length(const std::string& head, const std::string& body) {
    return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string chunk(const std::string& data) {
    char size[16];
    snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

const std::string kJson = R"({"answer":{"id":17,"items":["alpha","beta","gamma"],"score":0.75}})";

struct ReplyCase {
    const char* name;
    std::string reply;
    bool via_proxy;
    u32 full_code;          // the result of the whole reply
    std::string full_body;  // its body (200 only)
    int full_sent = 1;      // requests the whole reply takes
};

std::vector<ReplyCase> reply_cases() {
    std::string text = "a plain text body that the server compresses, " + std::string(60, 'z');
    return {
        {"json",
         with_length(
             "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Processing-Time: 4\r\n",
             kJson),
         false, 0, kJson},
        {"gzip",
         with_length("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\n",
                     gzip_of(text)),
         false, 0, text},
        {"chunked",
         std::string("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: "
                     "chunked\r\n\r\n") +
             chunk(kJson.substr(0, 16)) + chunk(kJson.substr(16, 7)) + chunk(kJson.substr(23)) +
             "0\r\n\r\n",
         false, 0, kJson},
        {"407 from the proxy",
         with_length("HTTP/1.1 407 Proxy Authentication Required\r\n"
                     "Proxy-Authenticate: Basic realm=\"cut\"\r\nContent-Type: text/plain\r\n",
                     "authenticate first"),
         // Without credentials the 407 is answered once on the same
         // connection without a line; the second 407 ends the exchange.
         true, 20031, "", 2},
        {"server error", with_length("HTTP/1.1 503 Service Unavailable\r\n", "busy"), false, 20013,
         ""},
    };
}

class ConnByteFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test_library_attach(); }
};

// A reply cut at byte k < its length is an end of file before the answer is
// complete: the request is sent once more on a new connection, cut again,
// and the exchange ends with 108 (or 104 when the end came as a reset). The
// whole reply is one request and its mapped result.
TEST_F(ConnByteFaults, RepliesCutAfterEveryByte) {
    std::vector<ReplyCase> cases = reply_cases();
    for (const ReplyCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        CutSeries s;
        s.mode = CutPeer::REPLY;
        s.reply = rc.reply;
        s.peer_is_proxy = rc.via_proxy;
        s.server_port = rc.via_proxy ? 9 : 0;  // never reached: the proxy answers
        s.first = 0;
        s.last = rc.reply.size();
        std::vector<CutRun> runs = run_cut_series(s);
        ASSERT_EQ(runs.size(), rc.reply.size() + 1);
        int bad = 0;
        for (const CutRun& r : runs) {
            SCOPED_TRACE("cut after " + std::to_string(r.cut) + " of " +
                         std::to_string(rc.reply.size()));
            bool whole = r.cut == rc.reply.size();
            EXPECT_EQ(r.send_rc, 0u);
            EXPECT_EQ(r.calls, 1) << "exactly one completion";
            if (whole) {
                EXPECT_EQ(r.code, rc.full_code);
                EXPECT_EQ(r.sent, rc.full_sent)
                    << "a complete answer is never followed by a resend";
                EXPECT_TRUE(r.has_response);
                if (rc.full_code == 0) {
                    EXPECT_EQ(r.body, rc.full_body);
                }
            } else {
                EXPECT_TRUE(r.code == 108 || r.code == 104) << "code " << r.code;
                EXPECT_FALSE(r.has_response);
                EXPECT_EQ(r.sent, 2) << "one resend after a drop, no more";
            }
            if (::testing::Test::HasFailure() && ++bad > 5) return;
        }
    }
}

// An HTTP/1.0 answer without a length ends with the connection: a cut once
// the head is complete is a complete answer with the bytes up to the cut as
// its body; a cut inside the head is a drop like any other.
TEST_F(ConnByteFaults, Http10AnswerWithoutLengthCutAfterEveryByte) {
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n";
    const std::string body = "the body runs until the server closes the connection";
    CutSeries s;
    s.mode = CutPeer::REPLY;
    s.reply = head + body;
    s.first = 0;
    s.last = s.reply.size();
    std::vector<CutRun> runs = run_cut_series(s);
    ASSERT_EQ(runs.size(), s.reply.size() + 1);
    for (const CutRun& r : runs) {
        SCOPED_TRACE("cut after " + std::to_string(r.cut));
        EXPECT_EQ(r.calls, 1);
        if (r.cut >= head.size()) {
            EXPECT_EQ(r.code, 0u);
            EXPECT_EQ(r.body, body.substr(0, r.cut - head.size()));
            EXPECT_EQ(r.sent, 1);
        } else if (r.code == 20017) {
            // The status line said HTTP/1.0: the end is the end of the
            // answer, whose head is incomplete.
            EXPECT_GE(r.cut, std::string("HTTP/1.0").size());
            EXPECT_EQ(r.sent, 1);
        } else {
            EXPECT_TRUE(r.code == 108 || r.code == 104) << "code " << r.code;
            EXPECT_FALSE(r.has_response);
            EXPECT_EQ(r.sent, 2);
        }
        if (::testing::Test::HasFailure()) return;
    }
}

// The peer reads the first k bytes of the request (head and body) and closes
// the connection with the rest unread, which resets it: the drop comes while
// the request is written or right after. The request is written once more on
// a new connection and the exchange ends with 104 or 108; k = 0 is a drop
// right after the connect.
TEST_F(ConnByteFaults, RequestDroppedAfterEveryByteOfItsWrite) {
    CutSeries s;
    s.mode = CutPeer::READ_CUT;
    s.body = std::string(300, 'r');
    s.first = 0;
    s.last = 600;  // the head is about 200 bytes; the last cuts read it all
    std::vector<CutRun> runs = run_cut_series(s);
    ASSERT_EQ(runs.size(), 601u);
    for (const CutRun& r : runs) {
        SCOPED_TRACE("peer stops reading after " + std::to_string(r.cut));
        // A send may fail at once when the reset reached it inside the write.
        if (r.send_rc != 0) {
            EXPECT_EQ(r.calls, 0);
            EXPECT_TRUE(r.send_rc == 104 || r.send_rc == 108 || r.send_rc == 111) << r.send_rc;
        } else {
            EXPECT_EQ(r.calls, 1);
            EXPECT_TRUE(r.code == 104 || r.code == 108) << "code " << r.code;
        }
        EXPECT_FALSE(r.has_response);
        if (::testing::Test::HasFailure()) return;
    }
}

// No listener at the port: the connect fails, 111, and nothing is resent.
TEST_F(ConnByteFaults, DroppedAtConnect) {
    CutPeer closed;
    ASSERT_TRUE(closed.start(CutPeer::REPLY));
    int port = closed.port();
    closed.stop();
    CutSeries s;
    s.server_port = port;
    s.first = 0;
    s.last = 3;
    s.shards = 1;
    for (const CutRun& r : run_cut_series(s)) {
        if (r.send_rc != 0) {
            EXPECT_EQ(r.send_rc, 111u);
            EXPECT_EQ(r.calls, 0);
        } else {
            EXPECT_EQ(r.calls, 1);
            EXPECT_EQ(r.code, 111u);
        }
    }
}

}  // namespace
#endif
