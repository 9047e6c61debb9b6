// The identity header lines that every request of a configuration carries.
#ifndef TARVEX_CONFIG_IDENTITY_HEADERS_H
#define TARVEX_CONFIG_IDENTITY_HEADERS_H

#include "platform/platform.h"

// Builds the lines from the uuid and client id of the settings: 0 with
// *text (NUL-terminated, possibly empty) and *len set; 2 when neither is
// set (nothing written); 12 when memory runs out; 22 when the lines would
// pass 4 GiB. The caller holds global_lock.
u32 identity_headers_build(char** text, u32* len);

#endif
