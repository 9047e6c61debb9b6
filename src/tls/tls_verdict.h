// The result code of a TLS connection whose certificate was rejected.
#ifndef TARVEX_TLS_TLS_VERDICT_H
#define TARVEX_TLS_TLS_VERDICT_H

#include "platform/platform.h"

// The TLS object's verify result as a result code: 0 for none, 30000 plus
// the error in the numbering whose texts the library carries (2 to 54),
// else 130.
u32 tls_verify_code(long verify_result);

#endif
