// The shared library's load and unload hooks on posix systems: the
// constructor and destructor functions play the part of DllMain's process
// attach and detach.
#include "platform/platform.h"
#include "platform/posix/chain_engine_cache.h"

// A constructor cannot fail the load: when attach fails, the library stays
// loaded without its process state, its exported functions answer 12 and
// there is nothing to detach.
static u32 attached;

__attribute__((constructor)) static void tarvex_on_load(void) {
    attached = library_attach(nullptr) == 0;
}

__attribute__((destructor)) static void tarvex_on_unload(void) {
    if (attached) library_detach();
    attached = 0;
    chain_engine_cache_free();
}
