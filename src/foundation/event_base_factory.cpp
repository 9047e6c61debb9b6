// Event bases made without the event library's environment variables and
// only when the descriptors they need can be had, and the runtime's start
// hook.
#include "foundation/event_base_factory.h"

#include <event2/event.h>
#include <setjmp.h>
#include <stdlib.h>

#include "foundation/testing.h"
#include "platform/platform.h"

// What a base takes: the back end's own descriptor (epoll), the pipe of its
// signal channel and the descriptor of its cross-thread wake-up. The pipe is
// the one the event library cannot do without: when it cannot be made, the
// library ends the process.
enum { BASE_DESCRIPTORS = 4 };

static u32 skip_descriptor_check;  // test hook

void loop_base_test_skip_descriptor_check(u32 skip) { skip_descriptor_check = skip; }

// Set while loop_base_new runs event_base_new_with_config on this thread.
static thread_local jmp_buf* base_creation_escape = nullptr;

// The event library calls this for an error it does not survive and ends
// the process when it returns. One met while a base is being made (its
// signal pipe could not be had after all: another thread took the last
// descriptors between the check and the creation) unwinds to loop_base_new,
// which reports the failure; the half-made base is lost, a few hundred bytes
// and at most one descriptor, which is far better than the host's process.
// Every other fatal error is an inconsistency inside the event library,
// which ends the process as it would without the callback: a failed
// assertion aborts, anything else exits once this returns.
enum : unsigned { EVENT_LIB_ASSERTION_FAILED = 0xdeaddeadu };

static void event_lib_fatal(int code) {
    jmp_buf* escape = base_creation_escape;
    if (escape) {
        base_creation_escape = nullptr;
        longjmp(*escape, 1);
    }
    if ((unsigned)code == EVENT_LIB_ASSERTION_FAILED) abort();
}

void event_lib_fatal_hook_install(void) { event_set_fatal_callback(event_lib_fatal); }

static struct event_base* base_new_guarded(struct event_config* config) {
    jmp_buf escape;
    if (setjmp(escape) != 0) return nullptr;
    base_creation_escape = &escape;
    struct event_base* base = event_base_new_with_config(config);
    base_creation_escape = nullptr;
    return base;
}

struct event_base* loop_base_new(void) {
    if (!skip_descriptor_check && !os_descriptors_available(BASE_DESCRIPTORS)) return nullptr;
    struct event_config* config = event_config_new();
    if (!config) return nullptr;
    // The event library's environment variables are never read.
    event_config_set_flag(config, EVENT_BASE_FLAG_IGNORE_ENV);
    struct event_base* base = base_new_guarded(config);
    event_config_free(config);
    return base;
}

void runtime_start_hook(void) {}
