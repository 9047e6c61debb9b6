// Test-only hooks of the foundation; never exported.
#ifndef TARVEX_FOUNDATION_TESTING_H
#define TARVEX_FOUNDATION_TESTING_H

#include "platform/platform.h"

// Hands every allocation a growable buffer gives back (on growth and on
// free, after any wiping) to release, which must free it, in place of
// free; NULL restores free. Not while another thread uses a buffer.
void growbuf_test_set_release(void (*release)(void* block, u64 size));

#endif
