// Installation and retirement of server configurations.
#include "engine/config_install.h"

#include <event2/event.h>
#include <event2/util.h>
#include <stddef.h>

#include "config/endpoint.h"
#include "config/server_config.h"
#include "config/server_config_copy.h"
#include "config/server_config_slots.h"
#include "config/settings_block.h"
#include "config/sibling_files.h"
#include "engine/testing.h"
#include "foundation/time_value.h"
#include "runtime/event_mailbox.h"
#include "runtime/runtime.h"
#include "runtime/services.h"
#include "tarvex.h"

enum {
    RETIRE_DELAY_SEC = 2,
    RETIRE_DELAY_USEC = 500,
    LAST_IP_TEXT_BUFFER = 20,
};

// Test hooks, under global_lock.
static u32 retire_delay_test_ms;  // 0: the real delay
static config_flush_observer flush_observer;
static void* flush_observer_arg;
static u32 flush_runs;

// Writes the endpoint's address into the "ipv4" file. 0; 22 when the
// address cannot be written as text; the result of the file write, which
// refuses 0.0.0.0 and 255.255.255.255, so an unresolved endpoint leaves the
// file as it was.
static u32 last_ip_save(const endpoint* ep) {
    char text[LAST_IP_TEXT_BUFFER];
    if (ipv4_format(ep->addr.addr, text, sizeof text) != 0) return TARVEX_EINVAL;
    return last_ip_file_write(text);
}

// The timer's callback, on the I/O loop.
static void retired_configs_flush(evutil_socket_t sock, short what, void* arg) {
    (void)sock;
    (void)what;
    (void)arg;
    list_link flushed;
    list_init(&flushed);
    os_lock_enter(global_lock);
    list_splice_init(&flushed, &retired_configs);
    struct event* timer = retired_config_timer;
    retired_config_timer = NULL;
    u32 run = ++flush_runs;
    config_flush_observer observer = flush_observer;
    void* observer_arg = flush_observer_arg;
    os_lock_leave(global_lock);

    const runtime_services* services = runtime_services_get();
    list_link* l;
    while ((l = list_pop_front(&flushed)) != NULL) {
        server_config* config = list_entry(l, server_config, links);
        server_config_close_slots(config, 1);
        if (services && services->push_stats)
            (void)services->push_stats(config, "SettingsChanged", 50);
        if (observer) observer(config, run, observer_arg);
        server_config_unref(config);
    }
    if (timer) event_free(timer);
}

// On the I/O loop, when the loop could not add the timer: it is freed, so
// that the next retirement arms one anew instead of finding a timer that
// will never fire.
static void retired_timer_add_failed(struct event* timer, void* arg) {
    (void)arg;
    os_lock_enter(global_lock);
    int ours = retired_config_timer == timer;
    if (ours) retired_config_timer = NULL;
    os_lock_leave(global_lock);
    if (ours) event_free(timer);
}

u32 retired_timer_arm(void) {
    os_lock_enter(global_lock);
    if ((global_flags & RUNTIME_STOPPING) || retired_config_timer || !io_loop_base) {
        os_lock_leave(global_lock);
        return 0;
    }
    struct timeval delay;
    delay.tv_sec = RETIRE_DELAY_SEC;
    delay.tv_usec = RETIRE_DELAY_USEC;
    if (retire_delay_test_ms) delay = timeval_from_ms(retire_delay_test_ms);
    // The event is made here but added by the I/O loop itself, through its
    // mailbox: no other thread touches an event of that base.
    struct event* timer = event_new(io_loop_base, -1, 0, retired_configs_flush, NULL);
    if (timer) {
        if (mailbox_post_add_checked(timer, &delay, retired_timer_add_failed, NULL) == 0)
            retired_config_timer = timer;
        else
            event_free(timer);  // never added: no loop knows it
    }
    os_lock_leave(global_lock);
    return 0;
}

u32 config_install(server_config* config) {
    // Held for the whole call: once published, config may be retired by
    // another installation before this one ends.
    server_config_ref(config);
    (void)server_config_create_slots(config);

    os_lock_enter(global_lock);
    server_config* old = current_config;
    if (old) list_add_tail(&retired_configs, &old->links);
    u32 enforce_ssl = process_settings.enforce_ssl;
    u32 use_last_ip = process_settings.use_last_ip;
    current_config = config;
    os_lock_leave(global_lock);

    if (old) retired_timer_arm();

    if (enforce_ssl)
        last_ip_file_delete();
    else if (use_last_ip && config->proxy.addr.addr == IPV4_ADDR_UNRESOLVED)
        (void)last_ip_save(&config->endpoints[CONFIG_PRIMARY]);

    server_config_unref(config);
    return 0;
}

void config_rebuild(void) {
    os_lock_enter(global_lock);
    server_config* current = current_config;
    if (!current) {
        os_lock_leave(global_lock);
        return;
    }
    server_config_ref(current);
    server_config* copy = server_config_clone(current);
    os_lock_leave(global_lock);
    server_config_unref(current);
    if (copy) config_install(copy);
}

// ---------------------------------------------------------------- test hooks

void config_install_test_set_retire_delay_ms(u32 ms) {
    os_lock_enter(global_lock);
    retire_delay_test_ms = ms;
    os_lock_leave(global_lock);
}

void config_install_test_set_flush_observer(config_flush_observer observer, void* arg) {
    os_lock_enter(global_lock);
    flush_observer = observer;
    flush_observer_arg = arg;
    os_lock_leave(global_lock);
}

u32 config_install_test_fire_timer(void) {
    os_lock_enter(global_lock);
    u32 result = retired_config_timer ? mailbox_post_activate(retired_config_timer, EV_TIMEOUT)
                                      : TARVEX_EINVAL;
    os_lock_leave(global_lock);
    return result;
}
