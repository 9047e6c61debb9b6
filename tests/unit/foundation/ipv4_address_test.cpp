// IPv4 socket addresses: layout, port order, dotted text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/ipv4_address.h"
#include "tarvex.h"

namespace {

TEST(Ipv4Address, InitAndPortInNetworkOrder) {
    static_assert(sizeof(ipv4_sockaddr) == 16, "the size of the system's IPv4 socket address");
    ipv4_sockaddr a;
    memset(&a, 0xAB, sizeof a);
    ipv4_sockaddr_init(&a);
    EXPECT_EQ(a.family, IPV4_FAMILY_INET);
    EXPECT_EQ(a.addr, (u32)IPV4_ADDR_UNRESOLVED);
    EXPECT_EQ(ipv4_sockaddr_port(&a), 0);
    for (u8 z : a.zero) EXPECT_EQ(z, 0);
    for (u16 port : {1, 80, 443, 0x1234, 65535}) {
        ipv4_sockaddr_set_port(&a, port);
        const u8* bytes = (const u8*)&a.port;
        EXPECT_EQ(bytes[0], port >> 8) << port;
        EXPECT_EQ(bytes[1], port & 0xFF) << port;
        EXPECT_EQ(ipv4_sockaddr_port(&a), port);
    }
}

TEST(Ipv4Address, DottedTextBothWays) {
    struct {
        const char* text;
        int ok;
        u8 bytes[4];
    } cases[] = {
        {"127.0.0.1", 1, {127, 0, 0, 1}},
        {"255.255.255.255", 1, {255, 255, 255, 255}},
        {"10.20.30.40", 1, {10, 20, 30, 40}},
        {"256.1.1.1", 0, {}},
        {"1.2.3", 0, {}},
        {"1.2.3.4.5", 0, {}},
        {"1.2.3.4 ", 0, {}},
        {"", 0, {}},
        {"host.test", 0, {}},
    };
    for (auto& t : cases) {
        u32 addr = 0x5A5A5A5A;
        EXPECT_EQ(ipv4_parse(t.text, &addr), t.ok) << t.text;
        if (!t.ok) {
            EXPECT_EQ(addr, 0x5A5A5A5Au) << t.text;
            continue;
        }
        EXPECT_EQ(memcmp(&addr, t.bytes, 4), 0) << t.text;
        char out[16];
        ASSERT_EQ(ipv4_format(addr, out, sizeof out), (u32)TARVEX_OK);
        EXPECT_EQ(std::string(out), t.text);
    }
    EXPECT_EQ(ipv4_parse(nullptr, nullptr), 0);
    u32 addr;
    ASSERT_EQ(ipv4_parse("255.255.255.255", &addr), 1);
    char small[15];
    EXPECT_EQ(ipv4_format(addr, small, sizeof small), (u32)TARVEX_EINVAL);
}

}  // namespace
