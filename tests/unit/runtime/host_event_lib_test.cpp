// A host that uses the event library itself loads the library, works with
// it and unloads it: the host's log callback stays the one it installed and
// its event library keeps working, before, during and after.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#  include <dlfcn.h>
#  include <event2/event.h>
#  include <event2/util.h>
#  include <unistd.h>

#  include "support/child_process.h"
#  include "tarvex.h"

namespace {

int host_log_calls;

void host_log(int, const char*) { host_log_calls++; }

// Makes the event library log one warning: a descriptor that does not exist
// cannot be made non-blocking. The count of the host's callback after it.
int warn_once() {
    (void)evutil_make_socket_nonblocking(-1);
    return host_log_calls;
}

void timer_ran(evutil_socket_t, short, void* arg) { *static_cast<int*>(arg) = 1; }

// A one-shot timer on base runs when the base is dispatched.
bool base_runs_a_timer(struct event_base* base) {
    int ran = 0;
    struct event* ev = evtimer_new(base, timer_ran, &ran);
    if (!ev) return false;
    struct timeval soon = {0, 1000};
    // The dispatch ends once the timer has run and no event is left.
    bool ok = evtimer_add(ev, &soon) == 0 && event_base_dispatch(base) >= 0 && ran == 1;
    event_free(ev);
    return ok;
}

enum {
    HOST_LOG_NOT_CALLED = 10,
    HOST_NO_LIBRARY = 11,
    HOST_NO_FUNCTION = 12,
    HOST_INIT_FAILED = 13,
    HOST_LOG_REPLACED_WHILE_LOADED = 14,
    HOST_LOG_REPLACED_AFTER_UNLOAD = 15,
    HOST_BASE_BROKEN = 16,
    HOST_NEW_BASE_BROKEN = 17,
};

// The host, in a child process so that the library's state is its own.
int host_main() {
    alarm(60);  // a hang ends the child instead of the test run
    event_set_log_callback(host_log);
    struct event_base* host_base = event_base_new();
    if (warn_once() != 1) return HOST_LOG_NOT_CALLED;

    void* lib = dlopen(TARVEX_SHARED_LIB, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return HOST_NO_LIBRARY;
    auto init = (int (*)(tarvex_client**))dlsym(lib, "tarvex_init");
    auto uninit = (void (*)(tarvex_client*))dlsym(lib, "tarvex_uninit");
    if (!init || !uninit) return HOST_NO_FUNCTION;
    tarvex_client* client = nullptr;
    if (init(&client) != 0) return HOST_INIT_FAILED;
    if (warn_once() != 2) return HOST_LOG_REPLACED_WHILE_LOADED;
    uninit(client);
    dlclose(lib);

    if (warn_once() != 3) return HOST_LOG_REPLACED_AFTER_UNLOAD;
    if (!host_base || !base_runs_a_timer(host_base)) return HOST_BASE_BROKEN;
    event_base_free(host_base);
    struct event_base* later = event_base_new();
    if (!later || !base_runs_a_timer(later)) return HOST_NEW_BASE_BROKEN;
    event_base_free(later);
    return 0;
}

TEST(HostEventLibrary, LogCallbackAndEventLibrarySurviveLoadUseAndUnload) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(host_main());
    EXPECT_TRUE(forked_child_exited(child, 0));
}

}  // namespace
#endif
