// Verify results in the numbering of the result-code texts. The TLS
// library in use numbers two errors differently from that numbering: its
// invalid CA is 79 (there 24), and its 24 is a missing issuer public key,
// closest to "unable to decode issuer public key" (6).
#include "tls/tls_verdict.h"

#include "tarvex.h"

enum {
    OWN_INVALID_CA = 79,
    OWN_NO_ISSUER_PUBLIC_KEY = 24,
    INVALID_CA = 24,
    UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY = 6,
    // The verification errors that have a result code of their own:
    // TARVEX_EX509_V_ + the error's name, 30000 + its number.
    VERIFY_ERROR_FIRST = 2,
    VERIFY_ERROR_LAST = 54,
    VERIFY_CODE_BASE = 30000,
};

static_assert(VERIFY_CODE_BASE + VERIFY_ERROR_FIRST == TARVEX_EX509_V_UNABLE_TO_GET_ISSUER_CERT,
              "first verification code");
static_assert(VERIFY_CODE_BASE + VERIFY_ERROR_LAST == TARVEX_EX509_V_CRL_PATH_VALIDATION_ERROR,
              "last verification code");
static_assert(VERIFY_CODE_BASE + INVALID_CA == TARVEX_EX509_V_INVALID_CA, "invalid CA code");
static_assert(VERIFY_CODE_BASE + UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY ==
                  TARVEX_EX509_V_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY,
              "issuer public key code");

u32 tls_verify_code(long verify_result) {
    if (verify_result == 0) return 0;
    long n = verify_result;
    if (n == OWN_INVALID_CA)
        n = INVALID_CA;
    else if (n == OWN_NO_ISSUER_PUBLIC_KEY)
        n = UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY;
    if (n >= VERIFY_ERROR_FIRST && n <= VERIFY_ERROR_LAST) return VERIFY_CODE_BASE + (u32)n;
    return TARVEX_EVALIDCERT;
}
