// What the TLS library that the DLL links holds. Its CryptoAPI engine is
// left out of the Windows build: the library reads the system's root store
// itself, and the engine would only be dead code that a configuration or a
// caller could still switch on. (The Linux build uses the system's library.)
#include <gtest/gtest.h>

#if defined(_WIN32)
#  include <openssl/engine.h>

namespace {

#  pragma GCC diagnostic push
#  pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TEST(TlsLibraryBuild, HasNoCryptoApiEngine) {
    // Asking for an engine by name loads every built-in engine first.
    ENGINE* capi = ENGINE_by_id("capi");
    EXPECT_EQ(nullptr, capi) << "the CryptoAPI engine is linked in";
    if (capi) ENGINE_free(capi);
    ERR_clear_error();
}
#  pragma GCC diagnostic pop

}  // namespace
#endif
