// The exported JSON accessors (tarvex_json_*) over the JSON library.
// Only the number conversion is shared, so that it can be exercised with
// values the parser never produces (NaN, infinities).
#ifndef TARVEX_API_JSON_API_H
#define TARVEX_API_JSON_API_H

#include "platform/platform.h"

// A real number as a 32-bit integer, truncated toward zero, into *out: 0.
// Values whose truncation does not fit in 32 bits, infinities and NaN give
// TARVEX_EOVERFLOW and leave *out as it was; the range is checked before
// converting, since converting an out-of-range double is undefined.
u32 json_real_to_i32(double value, i32* out);

#endif
