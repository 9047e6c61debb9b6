// Texts of the result codes: one constant table built from the rows of
// tarvex_result_codes.h (the same rows that name the codes), sorted by code
// and read by a binary search. Every code without a row has the text "?".
#include "tarvex.h"

#include "platform/platform.h"

struct result_text {
    u32 code;
    const char* text;
};

#define RESULT_TEXT_ROW(name, value, text) {name, text},
static constexpr result_text result_texts[] = {TARVEX_RESULT_CODES(RESULT_TEXT_ROW)};
#undef RESULT_TEXT_ROW

static constexpr u32 result_text_count = sizeof result_texts / sizeof result_texts[0];

// The binary search needs the rows in strictly ascending order.
static constexpr bool result_texts_ascending() {
    for (u32 i = 1; i < result_text_count; i++)
        if (result_texts[i - 1].code >= result_texts[i].code) return false;
    return true;
}
static_assert(result_texts_ascending(), "result code rows must ascend");

extern "C" TARVEX_API const char* TARVEX_CALL tarvex_text(uint32_t code) {
    u32 lo = 0;
    u32 hi = result_text_count;
    while (lo < hi) {
        u32 mid = lo + (hi - lo) / 2;
        if (result_texts[mid].code == code) return result_texts[mid].text;
        if (result_texts[mid].code < code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return "?";
}
