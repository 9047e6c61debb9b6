// Where the posix root store is read from, shared by the root store and the
// chain engine, so that both judge by the same roots.
#ifndef TARVEX_PLATFORM_POSIX_ROOT_STORE_SOURCE_H
#define TARVEX_PLATFORM_POSIX_ROOT_STORE_SOURCE_H

#include <stddef.h>

// The PEM bundle's path into out ("" when it does not fit).
void root_store_source(char* out, size_t cap);

#endif
