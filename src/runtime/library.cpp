// Library attach and detach. Filled in with the runtime.
#include "platform/platform.h"

void library_attach(void* module) { (void)module; }

void library_detach(void) {}
