// The "add" body, the registration answer, the upload address rules and
// the transfer's answer, on jobs of a client record made by the test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/client.h"
#include "support/library_state.h"
#include "tarvex.h"
#include "transport/response.h"
#include "upload/upload_job.h"
#include "upload/upload_prepare.h"
#include "upload/upload_stats.h"
#include "upload/upload_target.h"

namespace {

// A client record with only what jobs read: its lock, flags and budget.
struct FakeClient {
    client_ctx c;
    FakeClient(u32 flags) {
        memset(&c, 0, sizeof c);
        c.lock = os_lock_create();
        c.flags = flags;
        c.upload_timeout_ms = CLIENT_UPLOAD_TIMEOUT_DEFAULT_MS;
    }
    ~FakeClient() { os_lock_destroy(c.lock); }
};

std::string body_of(const char* service, const char* metadata, const char* sig, u64 size) {
    char* out = nullptr;
    u32 rc =
        upload_add_body(service, metadata, sig, "0123456789abcdef0123456789abcdef", size, &out);
    EXPECT_EQ(rc, 0u);
    std::string s = out ? out : "<null>";
    free(out);
    return s;
}

TEST(UploadAddBody, FixedFormWithOptionalMembersAndEscapedTexts) {
    const std::string md5 = "0123456789abcdef0123456789abcdef";
    const std::string head =
        "{\"id\":\"" + md5 + "\",\"method\":\"add\",\"params\":{\"service\":\"";
    struct body_case {
        const char* name;
        const char* service;
        const char* metadata;
        const char* sig;
        u64 size;
        std::string params_tail;  // what follows the service's opening quote
    };
    const body_case cases[] = {
        {"bare", "svc", nullptr, nullptr, 3, "svc\",\"md5\":\"" + md5 + "\",\"file_size\":3}}"},
        {"empty sig and metadata are absent", "svc", "", "", 3,
         "svc\",\"md5\":\"" + md5 + "\",\"file_size\":3}}"},
        {"sig and metadata", "svc", "[1, 2]", "s", 18446744073709551615ull,
         "svc\",\"md5\":\"" + md5 +
             "\",\"file_size\":18446744073709551615,\"sig\":\"s\",\"metadata\":[1, 2]}}"},
        {"quote, backslash and control bytes escaped", "a\"b\\c\n\x01", nullptr, "\"", 1,
         "a\\\"b\\\\c\\u000a\\u0001\",\"md5\":\"" + md5 + "\",\"file_size\":1,\"sig\":\"\\\"\"}}"},
        {"bytes above 0x7f kept", "\xc3\xa9t\xc3\xa9", nullptr, nullptr, 1,
         "\xc3\xa9t\xc3\xa9\",\"md5\":\"" + md5 + "\",\"file_size\":1}}"},
    };
    for (const body_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(body_of(c.service, c.metadata, c.sig, c.size), head + c.params_tail);
    }
}

class UploadUrl : public ::testing::Test {
protected:
    void SetUp() override {
        test_library_attach();
        job = upload_job_new(&client.c);
        ASSERT_NE(job, nullptr);
    }
    void TearDown() override { upload_job_free(job); }
    FakeClient client{0};
    upload_job* job = nullptr;
};

TEST_F(UploadUrl, AcceptedAddressesGiveTheirTarget) {
    struct url_case {
        const char* url;
        bool https;
        const char* host;
        u32 addr;  // 0xFFFFFFFF: resolved later
        u16 http_port, https_port;
        const char* target;
    };
    const u32 ten = 0x0100000Au;  // 10.0.0.1 in network order
    const url_case cases[] = {
        {"HTTPS://10.0.0.1:8443/up?a=b#c", true, "10.0.0.1", ten, 80, 8443, "/up?a=b"},
        {"https://up.example.test/x", true, "up.example.test", 0xFFFFFFFFu, 80, 443, "/x"},
        {"http://Up-1.test:8080/a/b", false, "Up-1.test", 0xFFFFFFFFu, 8080, 443, "/a/b"},
        {"http://10.0.0.1/p#only-fragment", false, "10.0.0.1", ten, 80, 443, "/p"},
    };
    for (const url_case& c : cases) {
        SCOPED_TRACE(c.url);
        upload_job_free(job);
        job = upload_job_new(&client.c);
        ASSERT_EQ(upload_url_apply(job, c.url), 0u);
        EXPECT_EQ((job->request.flags & UPLOAD_REQUEST_HTTPS) != 0, c.https);
        EXPECT_STREQ(job->target.host, c.host);
        EXPECT_EQ(job->target.host_length, strlen(c.host));
        EXPECT_EQ(job->target.addr.addr, c.addr);
        EXPECT_EQ(job->target.http_port, c.http_port);
        EXPECT_EQ(job->target.https_port, c.https_port);
        EXPECT_STREQ(job->request.path, c.target);
    }
}

TEST_F(UploadUrl, AddressesOutsideTheRulesAreRefused) {
    const std::string long_host = "http://" + std::string(256, 'a') + "/x";
    const char* refused[] = {
        "ftp://h.test/x",        // another scheme
        "//h.test/x",            // no scheme
        "h.test/x",              // not an address
        "http://user@h.test/x",  // user information
        "http://u:p@h.test/x",
        "http://h_x.test/x",  // outside the host-name characters
        "http://h%2ex/x",
        "http://+1.0.0.1/x",  // a sign is no part of a dotted IPv4 text
        "http://1.0.+0.1/x",
        "http://[::1]/x",         // no IPv6
        "http://h.test:0/x",      // port 0
        "http://h.test:65536/x",  // port too large
        "http:///x",              // no host
        "http://h.test",          // no path
        long_host.c_str(),        // host longer than 255
        "",
    };
    for (const char* url : refused) {
        SCOPED_TRACE(url);
        EXPECT_EQ(upload_url_apply(job, url), (u32)TARVEX_EINVAL);
        EXPECT_EQ(job->request.path, nullptr);
    }
}

TEST(UploadUrlTls, PlainAddressOfATlsClientNeedsPermissionAndMovesTheCount) {
    test_library_attach();
    upload_stats before_plain, before_tls;
    upload_stats_snapshot_reset(&before_plain, &before_tls);

    FakeClient refused(CLIENT_TLS);
    upload_job* a = upload_job_new(&refused.c);
    ASSERT_NE(a, nullptr);
    upload_stats_started(a, 0);
    EXPECT_EQ(upload_url_apply(a, "http://10.0.0.1/x"), (u32)TARVEX_ENOSSLUPLOAD);
    // An https address is no plain upload.
    EXPECT_EQ(upload_url_apply(a, "https://10.0.0.1/x"), 0u);
    upload_stats_final(a, TARVEX_ENOSSLUPLOAD);
    upload_job_free(a);

    FakeClient allowed(CLIENT_TLS | CLIENT_PLAIN_UPLOADS);
    upload_job* b = upload_job_new(&allowed.c);
    ASSERT_NE(b, nullptr);
    upload_stats_started(b, 0);
    ASSERT_EQ(upload_url_apply(b, "http://10.0.0.1/x"), 0u);
    EXPECT_EQ(b->flags & UPLOAD_JOB_TLS_STATS, 0u);
    upload_stats plain, tls;
    upload_stats_snapshot_reset(&plain, &tls);
    EXPECT_EQ(plain.InProgress, before_plain.InProgress + 1);
    EXPECT_EQ(tls.InProgress, before_tls.InProgress);
    EXPECT_EQ(tls.NoSSLFailed, before_tls.NoSSLFailed + 1);
    b->total_size = 10;
    upload_stats_final(b, 0);
    upload_job_free(b);
    upload_stats_snapshot_reset(&plain, &tls);
    EXPECT_EQ(plain.Uploaded, 1u);
    EXPECT_EQ(tls.Uploaded, 0u);
    // NoSSLFailed counts from the library's load: no snapshot resets it.
    EXPECT_EQ(tls.NoSSLFailed, before_tls.NoSSLFailed + 1);
}

TEST(UploadStats, SnapshotsResetTheIntervalCountsOnly) {
    test_library_attach();
    FakeClient client(0);
    upload_stats plain, tls;
    upload_stats_snapshot_reset(&plain, &tls);
    upload_job* running = upload_job_new(&client.c);
    upload_stats_started(running, 0);
    for (u64 size : {10u, 20u}) {
        upload_job* job = upload_job_new(&client.c);
        job->total_size = size;
        upload_stats_started(job, 0);
        upload_stats_final(job, 0);
        upload_job_free(job);
    }
    upload_job* queued = upload_job_new(&client.c);
    upload_stats_queued(queued);
    upload_stats_unqueued(queued);
    upload_stats_final(queued, TARVEX_ECANCELED);  // cancelled while queued
    upload_job_free(queued);

    upload_stats_snapshot_reset(&plain, &tls);
    EXPECT_EQ(plain.Uploaded, 2u);
    EXPECT_EQ(plain.UploadedBytes, 30u);
    EXPECT_EQ(plain.Failed, 1u);
    EXPECT_EQ(plain.InProgress, 1u);
    EXPECT_EQ(plain.Queued, 0u);
    upload_stats_snapshot_reset(&plain, &tls);
    EXPECT_EQ(plain.Uploaded, 0u);
    EXPECT_EQ(plain.UploadedBytes, 0u);
    EXPECT_EQ(plain.Failed, 0u);
    EXPECT_EQ(plain.InProgress, 1u);  // still running
    upload_stats_final(running, TARVEX_ETIMEDOUT);
    upload_job_free(running);
    EXPECT_EQ(client.c.uploads_pending, 0u);
}

response* json_response(const std::string& body, u32 kind) {
    response* r = response_new();
    r->body = (u8*)malloc(body.size() + 1);
    memcpy(r->body, body.data(), body.size());
    r->body_length = (u32)body.size();
    r->body_kind = kind;
    r->part_count = 1;
    r->part = r->body;
    r->length = r->body_length;
    return r;
}

TEST(UploadAnswers, RegistrationAnswerAndTransferAnswer) {
    test_library_attach();
    FakeClient client(0);
    struct add_case {
        const char* body;
        u32 rc;
        const char* message;
    };
    const add_case cases[] = {
        {R"({"result": {"proxy": "http://10.0.0.1/u"}})", 0, nullptr},
        {R"({"error": {"message": "quota"}})", TARVEX_ENOUPLOAD, "quota"},
        {R"({"result": {"proxy": 5}})", TARVEX_ENOUPLOAD, nullptr},
        {R"({"result": {"proxy": "mailto:x"}})", TARVEX_EINVAL, nullptr},
        {"not json", TARVEX_EINVAL, nullptr},
        {"7", TARVEX_EINVAL, nullptr},
    };
    for (const add_case& c : cases) {
        SCOPED_TRACE(c.body);
        upload_job* job = upload_job_new(&client.c);
        response* r = json_response(c.body, TARVEX_BODY_JSON);
        char* message = nullptr;
        EXPECT_EQ(upload_add_answer_parse(job, r, &message), c.rc);
        if (c.message) {
            EXPECT_STREQ(message, c.message);
        } else {
            EXPECT_EQ(message, nullptr);
        }
        free(message);
        response_free(r);
        upload_job_free(job);
    }

    char* status = nullptr;
    char* uid = nullptr;
    response* r = json_response(R"({"status": "ok", "file_uid": "F1"})", TARVEX_BODY_JSON);
    upload_answer_parse(r, &status, &uid);
    EXPECT_STREQ(status, "ok");
    EXPECT_STREQ(uid, "F1");
    free(status);
    free(uid);
    response_free(r);
    // Only a JSON answer is read.
    r = json_response(R"({"status": "ok", "file_uid": "F1"})", TARVEX_BODY_TEXT);
    upload_answer_parse(r, &status, &uid);
    EXPECT_EQ(status, nullptr);
    EXPECT_EQ(uid, nullptr);
    response_free(r);
}

}  // namespace
