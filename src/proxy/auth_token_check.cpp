// Checks of NTLM challenges and of SPNEGO answers before they reach a
// security package.
#include "proxy/auth_token_check.h"

#include <string.h>

#include "tarvex.h"

static const u8 ntlm_signature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
// 1.3.6.1.4.1.311.2.2.10, the NTLM mechanism.
static const u8 ntlm_mech_oid[10] = {0x2b, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x02, 0x0a};

static u32 read_u16(const u8* p) { return (u32)p[0] | (u32)p[1] << 8; }
static u32 read_u32(const u8* p) {
    return (u32)p[0] | (u32)p[1] << 8 | (u32)p[2] << 16 | (u32)p[3] << 24;
}

// One security buffer field (length, allocated length, offset) at 'at':
// 1 when both lengths fit in the message from the offset on.
static int field_inside(const u8* token, u32 length, u32 at, u32* field_length) {
    u64 used = read_u16(token + at);
    u64 allocated = read_u16(token + at + 2);
    u64 offset = read_u32(token + at + 4);
    *field_length = (u32)used;
    return offset <= length && offset + used <= length && offset + allocated <= length;
}

static int has_ntlm_signature(const u8* token, u32 length) {
    return length >= sizeof ntlm_signature &&
           memcmp(token, ntlm_signature, sizeof ntlm_signature) == 0;
}

u32 ntlm_challenge_check(const u8* token, u32 length) {
    if (!token || length < NTLM_CHALLENGE_MIN) return TARVEX_EINVAL;
    if (!has_ntlm_signature(token, length)) return TARVEX_EINVAL;
    if (read_u32(token + 8) != 2) return TARVEX_EINVAL;
    u32 target_name = 0, target_info = 0;
    if (!field_inside(token, length, 12, &target_name)) return TARVEX_EINVAL;
    if (!field_inside(token, length, 40, &target_info)) return TARVEX_EINVAL;
    if (target_name == 0) return TARVEX_EINVAL;
    return 0;
}

// ---------------------------------------------------------------- DER

// One element of DER inside [*at, end): its tag and the span of its
// contents, *at moved behind it. 0, or -1 when a length runs past end or
// is not a definite length of at most four bytes.
static int der_element(const u8* token, u32* at, u32 end, u8* tag, u32* start, u32* size) {
    u32 p = *at;
    if (p >= end || end - p < 2) return -1;
    *tag = token[p++];
    u32 n = token[p++];
    if (n & 0x80) {
        u32 bytes = n & 0x7F;
        if (bytes == 0 || bytes > 4 || end - p < bytes) return -1;
        n = 0;
        for (u32 i = 0; i < bytes; i++) n = n << 8 | token[p++];
    }
    if (n > end - p) return -1;
    *start = p;
    *size = n;
    *at = p + n;
    return 0;
}

// The elements of a negTokenResp's SEQUENCE: [0] negState, [1]
// supportedMech, [2] responseToken, [3] mechListMIC, each optional.
static u32 neg_token_resp_check(const u8* token, u32 start, u32 end, u32* inner_ntlm) {
    u32 at = start;
    const u8* response = NULL;
    u32 response_size = 0;
    while (at < end) {
        u8 tag;
        u32 s, n;
        if (der_element(token, &at, end, &tag, &s, &n) != 0) return TARVEX_EINVAL;
        u32 inner = s;
        u8 inner_tag;
        u32 is, in;
        if (der_element(token, &inner, s + n, &inner_tag, &is, &in) != 0 || inner != s + n)
            return TARVEX_EINVAL;
        switch (tag) {
        case 0xA1:
            if (inner_tag != 0x06) return TARVEX_EINVAL;
            if (in == sizeof ntlm_mech_oid && memcmp(token + is, ntlm_mech_oid, in) == 0)
                *inner_ntlm = 1;
            break;
        case 0xA2:
            if (inner_tag != 0x04) return TARVEX_EINVAL;
            response = token + is;
            response_size = in;
            break;
        default: break;
        }
    }
    if (response && (*inner_ntlm || has_ntlm_signature(response, response_size)))
        return ntlm_challenge_check(response, response_size);
    return 0;
}

u32 negotiate_token_check(const u8* token, u32 length, u32* inner_ntlm) {
    if (!token || length == 0) return TARVEX_EINVAL;
    if (has_ntlm_signature(token, length)) return ntlm_challenge_check(token, length);
    if (token[0] != 0xA1) return 0;
    u32 at = 0;
    u8 tag;
    u32 s, n;
    if (der_element(token, &at, length, &tag, &s, &n) != 0 || at != length) return TARVEX_EINVAL;
    u32 inner = s;
    u32 ss, sn;
    if (der_element(token, &inner, s + n, &tag, &ss, &sn) != 0 || inner != s + n || tag != 0x30)
        return TARVEX_EINVAL;
    return neg_token_resp_check(token, ss, ss + sn, inner_ntlm);
}
