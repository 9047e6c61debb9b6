// Verify results in the numbering of the result-code texts. The TLS
// library in use numbers two errors differently from that numbering: its
// invalid CA is 79 (there 24), and its 24 is a missing issuer public key,
// closest to "unable to decode issuer public key" (6).
#include "tls/tls_verdict.h"

enum {
    OWN_INVALID_CA = 79,
    OWN_NO_ISSUER_PUBLIC_KEY = 24,
    INVALID_CA = 24,
    UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY = 6,
};

u32 tls_verify_code(long verify_result) {
    if (verify_result == 0) return 0;
    long n = verify_result;
    if (n == OWN_INVALID_CA)
        n = INVALID_CA;
    else if (n == OWN_NO_ISSUER_PUBLIC_KEY)
        n = UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY;
    if (n >= 2 && n <= 54) return 30000u + (u32)n;
    return 130;
}
