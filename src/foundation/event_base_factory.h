// The one factory of event bases.
#ifndef TARVEX_FOUNDATION_EVENT_BASE_FACTORY_H
#define TARVEX_FOUNDATION_EVENT_BASE_FACTORY_H

struct event_base;

// A new event base that ignores the event library's environment variables;
// NULL on failure (callers report 12).
struct event_base* loop_base_new(void);

// Called once by the runtime at the end of its first start; does nothing.
void runtime_start_hook(void);

#endif
