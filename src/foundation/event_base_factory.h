// The one factory of event bases.
#ifndef TARVEX_FOUNDATION_EVENT_BASE_FACTORY_H
#define TARVEX_FOUNDATION_EVENT_BASE_FACTORY_H

#include "foundation/public_types.h"

struct event_base;

// A new event base that ignores the event library's environment variables;
// NULL on failure (callers report 12), also when the process has no
// descriptors left for the base's own pipes: the base is then never begun,
// so the event library never meets a failure it would end the process for.
struct event_base* loop_base_new(void);

// Installs the event library's fatal-error callback, once at attach: a
// fatal error met while loop_base_new makes a base on this thread makes
// that call return NULL instead of ending the process.
void event_lib_fatal_hook_install(void);

// Called once by the runtime at the end of its first start; does nothing.
void runtime_start_hook(void);

#endif
