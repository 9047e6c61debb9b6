// The test that an identifier text passes before it may stand in a request
// header line.
#ifndef TARVEX_CONFIG_HEADER_VALUE_H
#define TARVEX_CONFIG_HEADER_VALUE_H

#include "platform/platform.h"

// 0 when text is safe as a header value, else 22. Refused: DEL, every byte
// of 0x80 or above, and every control byte other than TAB, except CR
// directly followed by LF and LF directly followed by a space or TAB (the
// folded form), neither as the last byte. The empty text is safe; NULL is
// refused.
u32 header_value_check(const char* text);

#endif
