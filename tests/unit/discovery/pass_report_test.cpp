// The pass report's text, byte for byte.
#include <gtest/gtest.h>

#include <jansson.h>

#include <cstring>
#include <string>
#include <vector>

#include "discovery/pass_report.h"

namespace {

u32 addr_of(u8 a, u8 b, u8 c, u8 d) {
    u8 bytes[4] = {a, b, c, d};
    u32 v;
    memcpy(&v, bytes, 4);
    return v;
}

pass_report_server server(const char* host, u32 addr, u32 tier, u32 ok, u64 total_ms) {
    pass_report_server s{};
    s.host = host;
    s.addr = addr;
    s.tier = tier;
    s.counters.ok = ok;
    s.counters.timeouts = 1;
    s.counters.errors = 2;
    s.counters.http404 = 3;
    s.counters.http4xx = 4;
    s.counters.http5xx = 5;
    s.counters.total_ms = total_ms;
    return s;
}

std::string build(const std::vector<pass_report_server>& servers, const char* reason,
                  u32 proxy = 0xFFFFFFFFu, u32 scheme = 0) {
    pass_report_input in{servers.data(), static_cast<u32>(servers.size()), reason, proxy, scheme};
    char* text = nullptr;
    size_t len = 0;
    EXPECT_EQ(0u, pass_report_build(&in, &text, &len));
    if (!text) return "<none>";
    std::string s(text);
    EXPECT_EQ(s.size(), len);
    free(text);
    return s;
}

const char kVersionTail[] = ",\n\t\"Version\" : \"2.2.2.38418 Dec 15 2016 12:51:48\"\n}";

TEST(PassReport, TwoServersNameThePrimaryAndTheFallbackAndNoDovel) {
    const std::string text = build({server("a.test", addr_of(10, 0, 0, 1), 0, 3, 240),
                                    server("b.test", 0xFFFFFFFFu, 0, 2, 500)},
                                   "TimerExpired");
    const std::string expected =
        "{\n\t\"Servers\" : {"
        "\n\t\t\"a.test\": { \"10.0.0.1\": { \"OK\": 3, \"Timeouts\": 1, \"Errors\": 2, \"404\": "
        "3, "
        "\"4xx\": 4, \"5xx\": 5, \"TotalRespTime\": 240, \"Usage\": \"Server\" } }"
        ",\n\t\t\"b.test\": { \"255.255.255.255\": { \"OK\": 2, \"Timeouts\": 1, \"Errors\": 2, "
        "\"404\": 3, \"4xx\": 4, \"5xx\": 5, \"TotalRespTime\": 500, \"Usage\": \"Fallback\" } }"
        "\n\t},\n\t\"Reason\": \"TimerExpired\"" +
        std::string(kVersionTail);
    EXPECT_EQ(expected, text);
}

TEST(PassReport, FourServersAndTierOneProxyAndTheTotalAsItsThirtyTwoBits) {
    // Tier-1 records stand between the tier-0 ones in the list; they are
    // listed under "Dovel" in their own order, the first without a comma.
    const std::string text = build({server("p.test", addr_of(127, 0, 0, 2), 0, 3, 30),
                                    server("s.test", addr_of(127, 0, 0, 3), 0, 3, 60),
                                    server("d1.test", addr_of(192, 168, 1, 1), 1, 1, 7),
                                    server("t.test", addr_of(127, 0, 0, 4), 0, 1, (1ull << 32) + 5),
                                    server("u.test", addr_of(127, 0, 0, 5), 0, 0, 0),
                                    server("d2.test", 0xFFFFFFFFu, 1, 0, 0)},
                                   "NetworkRenewal", addr_of(192, 168, 1, 10), 4);
    auto entry = [](const char* host, const char* ip, u32 ok, const char* total,
                    const char* usage) {
        std::string s = std::string("\"") + host + "\": { \"" + ip +
                        "\": { \"OK\": " + std::to_string(ok) +
                        ", \"Timeouts\": 1, \"Errors\": 2, \"404\": 3, \"4xx\": 4, \"5xx\": 5, "
                        "\"TotalRespTime\": " +
                        total;
        if (usage) s += std::string(", \"Usage\": \"") + usage + "\"";
        return s + " } }";
    };
    const std::string expected =
        "{\n\t\"Servers\" : {"
        "\n\t\t" +
        entry("p.test", "127.0.0.2", 3, "30", "Server") + ",\n\t\t" +
        entry("s.test", "127.0.0.3", 3, "60", "Fallback") + ",\n\t\t" +
        entry("t.test", "127.0.0.4", 1, "5", nullptr) + ",\n\t\t" +
        entry("u.test", "127.0.0.5", 0, "0", nullptr) +
        "\n\t},\n\t\"Dovel\" : {"
        "\n\t\t" +
        entry("d1.test", "192.168.1.1", 1, "7", nullptr) + ",\n\t\t" +
        entry("d2.test", "255.255.255.255", 0, "0", nullptr) +
        "\n\t},\n\t\"Reason\": \"NetworkRenewal\""
        ",\n\t\"Proxy\": { \"IPType\": \"private\", \"AuthMech\": \"NTLM\" }" +
        std::string(kVersionTail);
    EXPECT_EQ(expected, text);
}

TEST(PassReport, ProxyKindAndAuthenticationScheme) {
    struct IpCase {
        u32 addr;
        const char* type;
    };
    const IpCase ips[] = {
        {addr_of(127, 1, 2, 3), "local"},     {addr_of(10, 9, 9, 9), "private"},
        {addr_of(172, 16, 0, 1), "private"},  {addr_of(172, 31, 255, 255), "private"},
        {addr_of(172, 15, 0, 1), "public"},   {addr_of(172, 32, 0, 1), "public"},
        {addr_of(192, 168, 0, 1), "private"}, {addr_of(192, 169, 0, 1), "public"},
        {addr_of(8, 8, 8, 8), "public"},
    };
    for (const IpCase& c : ips) EXPECT_STREQ(c.type, pass_report_ip_type(c.addr));
    const char* mechs[] = {"none", "Basic", "Digest", "none", "NTLM"};
    for (u32 i = 0; i < 5; i++) EXPECT_STREQ(mechs[i], pass_report_auth_mech(i));
    EXPECT_STREQ("Kerberos", pass_report_auth_mech(8));
    EXPECT_STREQ("Negotiate", pass_report_auth_mech(16));
    EXPECT_STREQ("none", pass_report_auth_mech(3));
    EXPECT_STREQ("none", pass_report_auth_mech(32));

    const std::string text = build({server("a.test", addr_of(1, 2, 3, 4), 0, 3, 1),
                                    server("b.test", addr_of(1, 2, 3, 5), 0, 3, 1)},
                                   "RequestError", addr_of(172, 32, 0, 1), 0);
    EXPECT_NE(std::string::npos,
              text.find(",\n\t\"Proxy\": { \"IPType\": \"public\", \"AuthMech\": \"none\" }" +
                        std::string(kVersionTail)));
}

TEST(PassReport, LargestFieldsAreNeverCutAndTheTextIsValidJson) {
    // Names of 255 characters and every counter at its largest outgrow an
    // estimate of 150 bytes per server; the text must still be whole.
    std::vector<std::string> names;
    for (char c = 'a'; c < 'a' + 20; c++) names.push_back(std::string(255, c));
    std::vector<pass_report_server> servers;
    for (size_t i = 0; i < names.size(); i++) {
        pass_report_server s = server(names[i].c_str(), 0xFFFFFFFFu, i % 3 == 2 ? 1 : 0, 0, ~0ull);
        s.counters.ok = s.counters.timeouts = s.counters.errors = 0xFFFFFFFFu;
        s.counters.http404 = s.counters.http4xx = s.counters.http5xx = 0xFFFFFFFFu;
        servers.push_back(s);
    }
    const std::string text = build(servers, "ApplicationInit", addr_of(10, 1, 1, 1), 16);
    ASSERT_GT(text.size(), 20u * (255 + 150));
    json_error_t err;
    json_t* root = json_loads(text.c_str(), 0, &err);
    ASSERT_NE(nullptr, root) << err.text;
    EXPECT_EQ(14u, json_object_size(json_object_get(root, "Servers")));
    EXPECT_EQ(6u, json_object_size(json_object_get(root, "Dovel")));
    json_t* first = json_object_get(
        json_object_get(json_object_get(root, "Servers"), names[0].c_str()), "255.255.255.255");
    EXPECT_EQ(4294967295, json_integer_value(json_object_get(first, "TotalRespTime")));
    EXPECT_STREQ("Negotiate",
                 json_string_value(json_object_get(json_object_get(root, "Proxy"), "AuthMech")));
    json_decref(root);
}

TEST(PassReport, MissingArgumentsAreRefused) {
    char* text = reinterpret_cast<char*>(1);
    EXPECT_EQ(22u, pass_report_build(nullptr, &text, nullptr));
    EXPECT_EQ(nullptr, text);
    pass_report_input in{nullptr, 2, "TimerExpired", 0xFFFFFFFFu, 0};
    EXPECT_EQ(22u, pass_report_build(&in, &text, nullptr));
    in.count = 0;
    in.reason = nullptr;
    EXPECT_EQ(22u, pass_report_build(&in, &text, nullptr));
}

}  // namespace
