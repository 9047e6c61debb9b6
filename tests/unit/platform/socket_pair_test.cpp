// The wake-up socket pair: both ends connected, non-blocking, and quiet
// about a peer that has gone (no signal, no crash).
#include <gtest/gtest.h>
#include <string.h>

#include "platform/platform.h"
#include "support/eventually.h"

TEST(SocketPair, CarriesBytesBothWaysWithoutBlocking) {
    os_socket pair[2] = {0, 0};
    ASSERT_EQ(0u, os_socket_pair(pair));
    ASSERT_NE(OS_SOCKET_INVALID, pair[0]);
    ASSERT_NE(OS_SOCKET_INVALID, pair[1]);
    ASSERT_NE(pair[0], pair[1]);

    char buf[8];
    EXPECT_EQ(-1, os_socket_recv(pair[1], buf, sizeof(buf))) << "an empty end must not block";
    EXPECT_EQ(10035u, os_socket_last_error());

    for (int from = 0; from < 2; from++) {
        ASSERT_EQ(3, os_socket_send(pair[from], "abc", 3));
        int n = -1;
        eventually(
            [&] {
                n = os_socket_recv(pair[1 - from], buf, sizeof(buf));
                return n >= 0;
            },
            std::chrono::seconds(1));
        ASSERT_EQ(3, n);
        EXPECT_EQ(0, memcmp(buf, "abc", 3));
    }

    os_socket_close(pair[0]);
    int n = -1;
    eventually(
        [&] {
            n = os_socket_recv(pair[1], buf, sizeof(buf));
            return n >= 0;
        },
        std::chrono::seconds(1));
    EXPECT_EQ(0, n) << "the peer's close reads as the end";
    // Sending to a closed peer fails in time, and quietly.
    int sent = 0;
    for (int tries = 0; tries < 100 && sent >= 0; tries++) sent = os_socket_send(pair[1], "x", 1);
    EXPECT_EQ(-1, sent);
    os_socket_close(pair[1]);
    os_socket_close(OS_SOCKET_INVALID);
}
