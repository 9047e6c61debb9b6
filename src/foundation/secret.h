// Wiping memory that held a secret (a proxy password, an authorization
// line, a security token) before it is released.
#ifndef TARVEX_FOUNDATION_SECRET_H
#define TARVEX_FOUNDATION_SECRET_H

#include <stddef.h>

#include "platform/platform.h"

// Overwrites len bytes with zeros in a way the compiler does not drop.
void secret_wipe(void* data, size_t len);
// Wipes a NUL-terminated text up to its NUL and frees it; NULL: nothing.
void secret_text_release(char* text);
// Wipes len bytes and frees the block; NULL: nothing.
void secret_release(void* data, size_t len);

#endif
