// Releasing memory that held a secret (a proxy password, an authorization
// line, a security token): wiped first (foundation/wipe.h), then freed.
#ifndef TARVEX_FOUNDATION_SECRET_H
#define TARVEX_FOUNDATION_SECRET_H

#include <stddef.h>

#include "foundation/wipe.h"
#include "platform/platform.h"

// Wipes a NUL-terminated text up to its NUL and frees it; NULL: nothing.
void secret_text_release(char* text);
// Wipes len bytes and frees the block; NULL: nothing.
void secret_release(void* data, size_t len);

#endif
