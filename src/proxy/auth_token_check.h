// Checks of the tokens that a proxy sends in its 407 answers, made before a
// token reaches a security package. A package's own parser is not trusted
// with a proxy's bytes: gss-ntlmssp writes through a NULL pointer for an
// NTLM challenge whose target name is empty, and SPNEGO hands the inner
// token of its answer to the NTLM mechanism unchanged.
#ifndef TARVEX_PROXY_AUTH_TOKEN_CHECK_H
#define TARVEX_PROXY_AUTH_TOKEN_CHECK_H

#include "platform/platform.h"

enum {
    NTLM_CHALLENGE_MIN = 48,  // up to and including the target information fields
};

// 0 when token is an NTLM challenge (type 2) that a package can take: the
// "NTLMSSP" signature, message type 2, at least 48 bytes, the target name
// and target information fields (length, allocated length and offset)
// inside the message, and a target name that is not empty. Else 22.
u32 ntlm_challenge_check(const u8* token, u32 length);

// What a Negotiate answer of the proxy may carry on to the package; 0 or
// 22. *inner_ntlm is 1 once an answer has named NTLM as the mechanism of
// the exchange and stays so (the caller keeps it per handshake).
// - A raw NTLM message: it must pass ntlm_challenge_check.
// - A negTokenResp (DER, tag [1]): every length inside the token; its
//   responseToken, when it starts with the NTLM signature or the exchange
//   runs NTLM, must pass ntlm_challenge_check.
// - Anything else is left to the package (Kerberos tokens, which no NTLM
//   parser ever reads).
u32 negotiate_token_check(const u8* token, u32 length, u32* inner_ntlm);

#endif
