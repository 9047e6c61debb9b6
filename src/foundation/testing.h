// Test-only hooks of the foundation; never exported.
#ifndef TARVEX_FOUNDATION_TESTING_H
#define TARVEX_FOUNDATION_TESTING_H

#include "platform/platform.h"

// Hands every allocation a growable buffer gives back (on growth and on
// free, after any wiping) to release, which must free it, in place of
// free; NULL restores free. Not while another thread uses a buffer.
void growbuf_test_set_release(void (*release)(void* block, u64 size));

// With skip set, loop_base_new makes its base without first checking that
// the descriptors it needs can be had, as if another thread had taken the
// last ones between the check and the creation.
void loop_base_test_skip_descriptor_check(u32 skip);

#endif
