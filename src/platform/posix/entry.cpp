// The shared library's load and unload hooks on posix systems: the
// constructor and destructor functions play the part of DllMain's process
// attach and detach.
#include "platform/platform.h"

__attribute__((constructor)) static void tarvex_on_load(void) { library_attach(nullptr); }

__attribute__((destructor)) static void tarvex_on_unload(void) { library_detach(); }
