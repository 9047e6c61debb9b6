// A proxy that answers the first token of a handshake with a hostile one
// (tests/unit/proxy/fixtures): through the connection and the real
// mechanisms (gss-ntlmssp, and SPNEGO offering it), the exchange ends with
// 20031 and the process goes on; an NTLM challenge with an empty target
// name used to end it with SIGSEGV inside gss-ntlmssp.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#  include <event2/event.h>
#  include <stdlib.h>
#  include <string.h>

#  include <string>
#  include <vector>

#  include "config/server_config.h"
#  include "foundation/event_base_factory.h"
#  include "support/conn_outcome.h"
#  include "support/library_state.h"
#  include "support/proxy_tokens.h"
#  include "support/scratch_dir.h"
#  include "support/test_service.h"
#  include "tarvex.h"
#  include "transport/http_conn.h"
#  include "transport/response.h"

namespace {

std::string answer_407(const std::string& value) {
    return R"({"status": 407, "keep_alive": true, "headers": [["Proxy-Authenticate", ")" + value +
           R"("]]})";
}

TEST(HostileProxyTokensThroughAConnection, EndWith20031) {
    test_library_attach();
    ScratchDir dir;
    // SPNEGO offers NTLM alone: the realm's KDC refuses at once.
    write_file(dir.path("krb5.conf"),
               "[libdefaults]\n dns_lookup_kdc = false\n dns_lookup_realm = false\n"
               "[realms]\n TESTDOM = {\n  kdc = 127.0.0.1:1\n }\n");
    setenv("KRB5_CONFIG", dir.path("krb5.conf").c_str(), 1);
    TestService proxy;
    ASSERT_TRUE(proxy.start(test_service_script()));
    struct Row {
        const char* scheme;
        const char* file;
    } rows[] = {
        {"NTLM", "ntlm_empty_target_name.bin"},
        {"NTLM", "ntlm_target_name_offset_past_end.bin"},
        {"Negotiate", "negotiate_empty_target_name.bin"},
        {"Negotiate", "negotiate_unnamed_mech_empty_target_name.bin"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        ASSERT_TRUE(proxy.reset());
        std::string scheme = row.scheme;
        ASSERT_TRUE(proxy.script_answers(
            "/q", "[" + answer_407(scheme) + "," +
                      answer_407(scheme + " " + b64(proxy_token_file(row.file))) + "]"));
        event_base* base = loop_base_new();
        event* guard = evtimer_new(base, conn_outcome_guard, base);
        server_config* config =
            proxied_config("service.test", proxy.port(), "127.0.0.1:3128", "TESTDOM\\bob", "bob-pw");
        ASSERT_NE(config, nullptr);
        request_desc desc;
        memset(&desc, 0, sizeof desc);
        desc.path = (char*)"q";
        desc.time_budget_ms = 10000;
        ConnOutcome outcome;
        outcome.base = base;
        http_conn* c = nullptr;
        ASSERT_EQ(0u, http_conn_new(&c));
        http_conn_init(c, &config->endpoints[CONFIG_PRIMARY], config, 0);
        c->request = &desc;
        c->on_done = conn_outcome_done;
        c->context = &outcome;
        EXPECT_EQ(conn_outcome_exchange(c, base, guard, &outcome), (u32)TARVEX_E407);
        // The first token went out; the hostile answer got none.
        std::string seen = proxy.requests();
        EXPECT_NE(seen.find("Proxy-Authorization"), std::string::npos) << seen;
        http_conn_free(c);
        response_free(outcome.resp);
        server_config_unref(config);
        event_free(guard);
        event_base_free(base);
    }
    unsetenv("KRB5_CONFIG");
}

}  // namespace
#endif
