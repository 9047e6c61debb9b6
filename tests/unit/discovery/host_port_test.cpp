// The proxy's "host[:port]" text.
#include <gtest/gtest.h>

#include <string>

#include "config/proxy_record.h"
#include "discovery/host_port.h"

namespace {

u16 host_port_of(const ipv4_sockaddr& a) {
    const u8* b = (const u8*)&a.port;
    return (u16)((b[0] << 8) | b[1]);
}

TEST(HostPort, PortsAndHostsAcceptedAndRefused) {
    struct host_port_case {
        std::string text;
        u32 rc;
        u16 port;
    };
    const host_port_case cases[] = {
        {"127.0.0.1:8080", 0, 8080},
        {"127.0.0.1", 0, 3128},
        {"127.0.0.1:", 0, 3128},
        {"10.1.2.3:1", 0, 1},
        {"10.1.2.3:65535", 0, 65535},
        {":8080", 22, 0},
        {":", 22, 0},
        {"", 22, 0},
        // Only a whole decimal port from 1 to 65535.
        {"127.0.0.1:80x", 22, 0},
        {"127.0.0.1:8080:1", 22, 0},
        {"127.0.0.1:0", 22, 0},
        {"127.0.0.1:65536", 22, 0},
        {"127.0.0.1:4294967376", 22, 0},  // 2^32 + 80
        {"127.0.0.1:-1", 22, 0},
        {"127.0.0.1:+80", 22, 0},
        {"127.0.0.1: 80", 22, 0},
        {"127.0.0.1:0x50", 22, 0},
        // A name needs the pass's resolver.
        {"proxy.example:3128", 10005, 0},
        {std::string(259, 'a') + ":1", 10005, 0},  // 261 characters: not too long
        {std::string(260, 'a') + ":1", 22, 0},     // 262
    };
    for (const host_port_case& c : cases) {
        SCOPED_TRACE(c.text);
        ipv4_sockaddr out = {};
        out.addr = 0x12345678u;
        EXPECT_EQ(host_port_parse(c.text.c_str(), nullptr, &out), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(out.family, IPV4_FAMILY_INET);
            EXPECT_EQ(host_port_of(out), c.port);
        } else {
            EXPECT_EQ(out.addr, 0x12345678u);  // untouched
        }
    }
    ipv4_sockaddr out = {};
    ASSERT_EQ(host_port_parse("127.0.0.2:3129", nullptr, &out), 0u);
    const u8* a = (const u8*)&out.addr;
    EXPECT_EQ(std::string({(char)a[0], (char)a[1], (char)a[2], (char)a[3]}),
              std::string("\x7f\x00\x00\x02", 4));
}

TEST(HostPort, TheProxyRecordTakesTheAddressOnlyWhenItResolves) {
    proxy_record r;
    proxy_record_init(&r);
    EXPECT_EQ(proxy_record_resolve(&r, nullptr), 22u);
    r.proxy = strdup("127.0.0.1:80x");
    EXPECT_EQ(proxy_record_resolve(&r, nullptr), 22u);
    EXPECT_EQ(r.addr.addr, (u32)IPV4_ADDR_UNRESOLVED);
    free(r.proxy);
    r.proxy = strdup("127.0.0.1:3130");
    EXPECT_EQ(proxy_record_resolve(&r, nullptr), 0u);
    EXPECT_EQ(host_port_of(r.addr), 3130);
    EXPECT_NE(r.addr.addr, (u32)IPV4_ADDR_UNRESOLVED);
    proxy_record_release(&r);
}

}  // namespace
