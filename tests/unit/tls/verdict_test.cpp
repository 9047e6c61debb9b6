// Verify results as result codes.
#include <gtest/gtest.h>

#include "tls/tls_verdict.h"

TEST(TlsVerdict, ResultsMapToTheirCodes) {
    struct Case {
        long result;
        unsigned code;
    } cases[] = {
        {0, 0},      {2, 30002},  {10, 30010}, {18, 30018},
        {20, 30020}, {50, 30050}, {54, 30054}, {79, 30024},  // invalid CA as the texts number it
        {24, 30006},  // the TLS library's own 24: a missing issuer public key
        {1, 130},    {55, 130},   {62, 130},   {-1, 130},
    };
    for (const Case& c : cases) EXPECT_EQ(tls_verify_code(c.result), c.code) << c.result;
}
