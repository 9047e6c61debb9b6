// Every test program starts the socket layer once, as the runtime does
// before it makes any event base: on Windows no socket, the event
// library's own included, can be made before the socket layer is started.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

class SocketLayer : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(0u, os_net_start()); }
    void TearDown() override { os_net_stop(); }
};

[[maybe_unused]] ::testing::Environment* const socket_layer =
    ::testing::AddGlobalTestEnvironment(new SocketLayer);

}  // namespace
