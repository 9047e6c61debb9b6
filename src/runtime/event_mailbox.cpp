// Event base mailboxes and the supervision of their wake-up channels.
//
// One lock guards every mailbox: the list of mailboxes, their posted
// operations, their channels and their counters. It is taken after
// global_lock and before the event library's own base lock; the posted
// operations themselves run with it released.
#include "runtime/event_mailbox.h"

#include <event2/event.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/event_base_factory.h"
#include "foundation/list.h"
#include "foundation/time_value.h"
#include "runtime/testing.h"
#include "tarvex.h"

#include <atomic>

enum {
    WATCHDOG_DEFAULT_MS = 900000,
    DRAIN_BUFFER = 1024,
    // Rounds of posted work one drain performs before it lets the loop's
    // other events run.
    RUN_ROUNDS_MAX = 16,
};

enum {
    OP_ACTIVATE,
    OP_ADD,
    OP_DEL,
    OP_FREE,
    OP_EXIT,
};

struct mailbox_op {
    list_link links;
    u32 kind;
    struct event* ev;
    int res;                 // OP_ACTIVATE
    u32 has_timeout;         // OP_ADD
    struct timeval timeout;  // OP_ADD
    // OP_ADD: called on the loop thread when the add fails, so that the
    // poster's fallback runs instead of a timer that is believed armed.
    mailbox_add_failed_fn add_failed;
    void* add_failed_arg;
};

struct event_mailbox {
    list_link links;  // in the list of mailboxes
    struct event_base* base;
    list_link ops;  // posted, oldest first
    u32 owned;      // a thread runs the base's loop
    u32 owner;      // that thread
    // The channel: a connected socket pair whose read end is a persistent
    // read event of the base with the watchdog time-out. No event: none.
    os_socket read_end;
    os_socket write_end;
    struct event* channel_event;
    u32 channel_generation;  // + 1 for every channel made
    u32 pending;             // a wake-up was sent and is not drained yet
    // Activated through the event library when the channel fails or is
    // missing, so that the loop thread mends it and runs the posted work.
    struct event* repair_event;
    u32 broken;  // a send failed on the channel of broken_generation
    u32 broken_error;
    u32 broken_generation;
    u32 notify_resets;
    u32 notify_last_error;
    u32 drop_next;  // test hook
    // An exit of the loop was posted: a flag, not a queued operation, so
    // that a stop never fails for want of memory.
    u32 exit_posted;
    u32 fail_next_post;  // test hook: the next post fails with 12
    u32 fail_next_add;   // test hook: the next add performed from a post fails
    u32 watchdog_runs;   // test hook
    u32 wakeups_sent;    // test hook: wake-up bytes written into the channel
    // The loop thread polls after a hand-off: posts queue without a
    // wake-up byte and raise poll_posted, which the polling loop reads.
    u32 polling;
    std::atomic<u32> poll_posted;
    u32 polls;         // test hook: polls begun
    u32 polls_parked;  // test hook: polls that ended with the loop going to sleep
    // Test hook: the polling loop has no hand-off to poll after and waits
    // for its next event (cleared when that turn ends).
    std::atomic<u32> parked;
    std::atomic<u32> turns;  // test hook: blocking turns of the polling loop that ended
};

static os_lock* mailbox_lock;
static list_link mailboxes = {&mailboxes, &mailboxes};
static u32 watchdog_ms = WATCHDOG_DEFAULT_MS;
// Set on a loop thread by a turn that moved work to or from another thread;
// taken by that thread's polling loop.
static thread_local u32 loop_handoff;

static void notify_channel_drain(evutil_socket_t sock, short what, void* arg);

u32 mailbox_module_init(void) {
    if (mailbox_lock) return 0;
    mailbox_lock = os_lock_create();
    return mailbox_lock ? 0 : TARVEX_ENOMEM;
}

void mailbox_module_free(void) {
    os_lock_destroy(mailbox_lock);
    mailbox_lock = NULL;
}

// The mailbox of base; the caller holds mailbox_lock.
static event_mailbox* mailbox_find(struct event_base* base) {
    for (list_link* l = mailboxes.next; l != &mailboxes; l = l->next) {
        event_mailbox* mb = list_entry(l, event_mailbox, links);
        if (mb->base == base) return mb;
    }
    return NULL;
}

// Performs one operation: 0, or -1 when an add failed (the event is not
// added).
static int op_perform(struct event_base* base, u32 kind, struct event* ev, int res,
                      const struct timeval* timeout) {
    switch (kind) {
    case OP_ACTIVATE: event_active(ev, res, 0); break;
    case OP_ADD: return event_add(ev, timeout) == 0 ? 0 : -1;
    case OP_DEL: event_del(ev); break;
    case OP_FREE: event_free(ev); break;
    case OP_EXIT:
        // The exit is scheduled through an allocation of the event library;
        // without memory the loop is ended at once instead.
        if (event_base_loopexit(base, NULL) != 0) event_base_loopbreak(base);
        break;
    default: break;
    }
    return 0;
}

// Takes the test hook that fails the next performed add. mailbox_lock held.
static u32 fail_add_take(event_mailbox* mb) {
    u32 fail = mb->fail_next_add;
    mb->fail_next_add = 0;
    return fail;
}

// Takes the posted exit. mailbox_lock held.
static u32 exit_take(event_mailbox* mb) {
    u32 posted = mb->exit_posted;
    mb->exit_posted = 0;
    return posted;
}

// Performs and frees the operations of a private list, oldest first. With
// no loop running (at detach) an exit has nothing to end and is dropped, so
// that it cannot cut the base's last dispatch short. fail_add (a test hook)
// makes the first add fail; it is handed back to the mailbox when the list
// held none.
static void ops_run(event_mailbox* mb, list_link* ops, int loop_running, u32 fail_add) {
    list_link* l;
    while ((l = list_pop_front(ops)) != NULL) {
        mailbox_op* op = list_entry(l, mailbox_op, links);
        int failed = 0;
        if (op->kind == OP_ADD && fail_add) {
            fail_add = 0;
            failed = 1;
        } else if (loop_running || op->kind != OP_EXIT) {
            failed = op_perform(mb->base, op->kind, op->ev, op->res,
                                op->has_timeout ? &op->timeout : NULL) != 0;
        }
        if (failed && op->add_failed) op->add_failed(op->ev, op->add_failed_arg);
        free(op);
    }
    if (fail_add) {
        os_lock_enter(mailbox_lock);
        mb->fail_next_add = 1;
        os_lock_leave(mailbox_lock);
    }
}

// Makes the channel when there is none: -1 when it cannot be made (the
// mailbox then stays without one). mailbox_lock held.
static int notify_channel_make(event_mailbox* mb) {
    if (mb->channel_event) return 0;
    os_socket pair[2];
    if (os_socket_pair(pair) != 0) return -1;
    struct event* ev = event_new(mb->base, (evutil_socket_t)pair[0], EV_READ | EV_PERSIST,
                                 notify_channel_drain, mb);
    struct timeval period = timeval_from_ms(watchdog_ms);
    if (!ev || event_priority_set(ev, 0) != 0 || event_add(ev, &period) != 0) {
        if (ev) event_free(ev);
        os_socket_close(pair[0]);
        os_socket_close(pair[1]);
        return -1;
    }
    mb->read_end = pair[0];
    mb->write_end = pair[1];
    mb->channel_event = ev;
    mb->channel_generation++;
    return 0;
}

// Takes the channel's event off the base and closes both ends.
// mailbox_lock held; on the loop thread or with no loop running.
static void notify_channel_teardown(event_mailbox* mb) {
    if (mb->channel_event) {
        event_free(mb->channel_event);
        mb->channel_event = NULL;
    }
    os_socket_close(mb->read_end);
    os_socket_close(mb->write_end);
    mb->read_end = OS_SOCKET_INVALID;
    mb->write_end = OS_SOCKET_INVALID;
}

static int error_is_transient(u32 error) {
    return error == OS_SOCKET_ERROR_WOULD_BLOCK || error == OS_SOCKET_ERROR_IN_PROGRESS ||
           error == OS_SOCKET_ERROR_INTERRUPTED;
}

// Replaces the channel after an error and counts the reset. mailbox_lock
// held, on the loop thread.
static void notify_channel_on_error(event_mailbox* mb, u32 error) {
    if (error_is_transient(error)) return;
    notify_channel_teardown(mb);
    notify_channel_make(mb);
    mb->notify_resets++;
    if (error != 0) mb->notify_last_error = error;
}

// The watchdog: a wake-up still pending after a whole period without
// traffic on the channel is taken as lost. mailbox_lock held, loop thread.
static void notify_channel_on_timeout(event_mailbox* mb) {
    mb->watchdog_runs++;
    if (!mb->pending) return;
    mb->pending = 0;
    notify_channel_teardown(mb);
    notify_channel_make(mb);
    mb->notify_resets++;
    mb->notify_last_error = OS_SOCKET_ERROR_TIMED_OUT;
}

// Performs the posted operations, then a posted exit, until none is left;
// mailbox_lock is held on entry and released on return. The wake-up stays
// pending while they run, so that posts made meanwhile (a callback thread
// answering the work just run, say) queue without a wake-up: the re-check
// under the lock takes them. On the loop thread.
static void mailbox_run_posted(event_mailbox* mb) {
    for (u32 round = 0;; round++) {
        if (round == RUN_ROUNDS_MAX && (!list_empty(&mb->ops) || mb->exit_posted)) {
            // Posters that keep the loop here get the rest of the loop's
            // events a turn first: the repair event runs the remainder
            // later in the turn (the wake-up stays pending meanwhile).
            event_active(mb->repair_event, EV_READ, 0);
            os_lock_leave(mailbox_lock);
            return;
        }
        list_link ops;
        list_init(&ops);
        list_splice_init(&ops, &mb->ops);
        u32 fail_add = fail_add_take(mb);
        u32 exit_posted = exit_take(mb);
        if (list_empty(&ops) && !exit_posted) {
            mb->pending = 0;
            if (fail_add) mb->fail_next_add = 1;
            os_lock_leave(mailbox_lock);
            return;
        }
        mb->pending = 1;
        os_lock_leave(mailbox_lock);
        // Work from another thread runs in this turn: the loop is awake and
        // polls after it, whatever the turn began as.
        mb->parked.store(0, std::memory_order_relaxed);
        loop_handoff = 1;
        ops_run(mb, &ops, 1, fail_add);
        if (exit_posted) op_perform(mb->base, OP_EXIT, NULL, 0, NULL);
        os_lock_enter(mailbox_lock);
    }
}

// The channel's read event, on the loop thread: drains the wake-up bytes
// (or runs the watchdog) and performs the posted operations.
static void notify_channel_drain(evutil_socket_t sock, short what, void* arg) {
    event_mailbox* mb = (event_mailbox*)arg;
    if (what & EV_TIMEOUT) {
        os_lock_enter(mailbox_lock);
        notify_channel_on_timeout(mb);
    } else {
        char buf[DRAIN_BUFFER];
        int got;
        // One receive takes the wake-up (one byte per wake-up is pending at
        // most); only a full buffer is read on. A short receive ends the
        // drain without the extra receive that would only report
        // would-block; bytes that came after it wake the loop again.
        do {
            got = os_socket_recv((os_socket)sock, buf, sizeof buf);
        } while (got == (int)sizeof buf);
        // A receive of 0: the write end is gone and the channel is dead.
        u32 error = 0;
        if (got == 0)
            error = (u32)OS_SOCKET_ERROR_CONNECTION_RESET;
        else if (got < 0)
            error = os_socket_last_error();
        os_lock_enter(mailbox_lock);
        if (got == 0 || (got < 0 && !error_is_transient(error))) notify_channel_on_error(mb, error);
        mb->pending = 0;
    }
    mailbox_run_posted(mb);
}

// The repair event, on the loop thread: a post found the channel broken or
// missing. Replaces a broken channel (once, however many posts saw it
// fail), makes a missing one, and performs the posted operations.
static void mailbox_repair(evutil_socket_t sock, short what, void* arg) {
    (void)sock;
    (void)what;
    event_mailbox* mb = (event_mailbox*)arg;
    os_lock_enter(mailbox_lock);
    if (mb->broken && mb->channel_event && mb->broken_generation == mb->channel_generation)
        notify_channel_on_error(mb, mb->broken_error);
    else if (!mb->channel_event)
        notify_channel_make(mb);
    mb->broken = 0;
    mb->pending = 0;
    mailbox_run_posted(mb);
}

// Sends the wake-up for an operation just queued. mailbox_lock held.
// Returns 1 when the loop has to be woken through the repair event.
static int notify_channel_send(event_mailbox* mb) {
    if (mb->polling) {
        // The loop is awake and reads the flag before it sleeps.
        mb->poll_posted.store(1, std::memory_order_release);
        return 0;
    }
    if (!mb->channel_event) return 1;
    if (mb->pending) return 0;
    mb->pending = 1;
    if (mb->drop_next) {
        mb->drop_next = 0;
        return 0;
    }
    const u8 byte = 0;
    if (os_socket_send(mb->write_end, &byte, 1) == 1) {
        mb->wakeups_sent++;
        return 0;
    }
    u32 error = os_socket_last_error();
    // A full channel already holds a wake-up that the loop will read.
    if (error == OS_SOCKET_ERROR_WOULD_BLOCK) return 0;
    mb->broken = 1;
    mb->broken_error = error;
    mb->broken_generation = mb->channel_generation;
    return 1;
}

// Posts the operation described by what (its links unused). Performed at
// once, a failed add gives 12; posted, it reaches what->add_failed on the
// loop thread.
static u32 post(struct event_base* base, const mailbox_op* what) {
    const struct timeval* timeout = what->has_timeout ? &what->timeout : NULL;
    if (!base || !mailbox_lock) {
        if (!base) return TARVEX_EINVAL;
        return op_perform(base, what->kind, what->ev, what->res, timeout) == 0 ? 0 : TARVEX_ENOMEM;
    }
    os_lock_enter(mailbox_lock);
    event_mailbox* mb = mailbox_find(base);
    if (!mb || (mb->owned && mb->owner == os_thread_id())) {
        os_lock_leave(mailbox_lock);
        return op_perform(base, what->kind, what->ev, what->res, timeout) == 0 ? 0 : TARVEX_ENOMEM;
    }
    if (what->kind == OP_EXIT && !mb->fail_next_post) {
        mb->exit_posted = 1;
        if (notify_channel_send(mb)) event_active(mb->repair_event, EV_READ, 0);
        os_lock_leave(mailbox_lock);
        return 0;
    }
    mailbox_op* op = NULL;
    if (mb->fail_next_post)
        mb->fail_next_post = 0;
    else
        op = (mailbox_op*)malloc(sizeof *op);
    if (!op) {
        os_lock_leave(mailbox_lock);
        return TARVEX_ENOMEM;
    }
    *op = *what;
    list_add_tail(&mb->ops, &op->links);
    // The repair event is activated under the lock, so that a detach cannot
    // free it in between; the event library's base lock comes after ours.
    if (notify_channel_send(mb)) event_active(mb->repair_event, EV_READ, 0);
    os_lock_leave(mailbox_lock);
    return 0;
}

static u32 post_simple(u32 kind, struct event* ev, int res) {
    if (!ev) return TARVEX_EINVAL;
    mailbox_op what;
    memset(&what, 0, sizeof what);
    what.kind = kind;
    what.ev = ev;
    what.res = res;
    return post(event_get_base(ev), &what);
}

u32 mailbox_post_activate(struct event* ev, int res) { return post_simple(OP_ACTIVATE, ev, res); }

u32 mailbox_post_add_checked(struct event* ev, const struct timeval* timeout,
                             mailbox_add_failed_fn add_failed, void* arg) {
    if (!ev) return TARVEX_EINVAL;
    mailbox_op what;
    memset(&what, 0, sizeof what);
    what.kind = OP_ADD;
    what.ev = ev;
    if (timeout) {
        what.has_timeout = 1;
        what.timeout = *timeout;
    }
    what.add_failed = add_failed;
    what.add_failed_arg = arg;
    return post(event_get_base(ev), &what);
}

u32 mailbox_post_add(struct event* ev, const struct timeval* timeout) {
    return mailbox_post_add_checked(ev, timeout, NULL, NULL);
}

u32 mailbox_post_del(struct event* ev) { return post_simple(OP_DEL, ev, 0); }

u32 mailbox_post_free(struct event* ev) { return post_simple(OP_FREE, ev, 0); }

u32 mailbox_post_loopexit(struct event_base* base) {
    mailbox_op what;
    memset(&what, 0, sizeof what);
    what.kind = OP_EXIT;
    return post(base, &what);
}

u32 mailbox_attach(struct event_base* base) {
    if (!base || !mailbox_lock) return TARVEX_EINVAL;
    event_mailbox* mb = (event_mailbox*)calloc(1, sizeof *mb);
    if (!mb) return TARVEX_ENOMEM;
    mb->base = base;
    list_init(&mb->ops);
    mb->read_end = OS_SOCKET_INVALID;
    mb->write_end = OS_SOCKET_INVALID;
    mb->repair_event = event_new(base, -1, 0, mailbox_repair, mb);
    if (!mb->repair_event) {
        free(mb);
        return TARVEX_ENOMEM;
    }
    os_lock_enter(mailbox_lock);
    if (mailbox_find(base)) {
        os_lock_leave(mailbox_lock);
        event_free(mb->repair_event);
        free(mb);
        return TARVEX_EINVAL;
    }
    notify_channel_make(mb);
    list_add_tail(&mailboxes, &mb->links);
    os_lock_leave(mailbox_lock);
    return 0;
}

void mailbox_detach(struct event_base* base) {
    if (!base || !mailbox_lock) return;
    list_link ops;
    list_init(&ops);
    os_lock_enter(mailbox_lock);
    event_mailbox* mb = mailbox_find(base);
    if (!mb) {
        os_lock_leave(mailbox_lock);
        return;
    }
    list_del_init(&mb->links);
    notify_channel_teardown(mb);
    event_free(mb->repair_event);
    list_splice_init(&ops, &mb->ops);
    mb->fail_next_add = 0;
    os_lock_leave(mailbox_lock);
    ops_run(mb, &ops, 0, 0);
    free(mb);
}

static void mailbox_set_owner(struct event_base* base, u32 owned) {
    os_lock_enter(mailbox_lock);
    event_mailbox* mb = mailbox_find(base);
    if (mb) {
        mb->owned = owned;
        mb->owner = owned ? os_thread_id() : 0;
    }
    os_lock_leave(mailbox_lock);
}

int mailbox_loop(struct event_base* base, int flags) {
    if (!base) return -1;
    if (mailbox_lock) mailbox_set_owner(base, 1);
    int result = event_base_loop(base, flags);
    if (mailbox_lock) mailbox_set_owner(base, 0);
    return result;
}

void mailbox_note_handoff(void) { loop_handoff = 1; }

static u32 handoff_take(void) {
    u32 h = loop_handoff;
    loop_handoff = 0;
    return h;
}

static int loop_told_to_end(struct event_base* base) {
    return event_base_got_exit(base) || event_base_got_break(base);
}

// Polls the base without blocking until poll_us have passed since the last
// turn that handed work across threads; 1 when the loop was told to end
// meanwhile. While it polls, posts raise poll_posted instead of writing a
// wake-up byte. On the loop thread.
static int mailbox_poll(event_mailbox* mb, u32 poll_us) {
    struct event_base* base = mb->base;
    os_lock_enter(mailbox_lock);
    mb->polling = 1;
    mb->polls++;
    os_lock_leave(mailbox_lock);
    u64 since = os_clock_us();
    int ended = 0;
    for (;;) {
        if (mb->poll_posted.load(std::memory_order_acquire)) {
            os_lock_enter(mailbox_lock);
            mb->poll_posted.store(0, std::memory_order_relaxed);
            mailbox_run_posted(mb);
            // An exit that could not be scheduled breaks the loop at once,
            // which only this look sees.
            if (event_base_got_break(base)) {
                ended = 1;
                break;
            }
        }
        if (event_base_loop(base, EVLOOP_NONBLOCK) < 0 || loop_told_to_end(base)) {
            ended = 1;
            break;
        }
        u64 now = os_clock_us();
        if (handoff_take())
            since = now;
        else if (now - since >= poll_us)
            break;
        os_cpu_relax();
    }
    // Posts from here on wake the loop with a byte; those that came since
    // the last look run now, before the loop sleeps.
    os_lock_enter(mailbox_lock);
    mb->polling = 0;
    mb->poll_posted.store(0, std::memory_order_relaxed);
    if (!ended) mb->polls_parked++;
    mailbox_run_posted(mb);
    return ended || event_base_got_break(base);
}

int mailbox_loop_polling(struct event_base* base, int flags, u32 poll_us) {
    if (!base) return -1;
    if (!mailbox_lock || poll_us == 0) return mailbox_loop(base, flags);
    os_lock_enter(mailbox_lock);
    event_mailbox* mb = mailbox_find(base);
    if (mb) {
        mb->owned = 1;
        mb->owner = os_thread_id();
    }
    os_lock_leave(mailbox_lock);
    if (!mb) return event_base_loop(base, flags);
    handoff_take();
    int result;
    for (;;) {
        mb->parked.store(1);
        result = event_base_loop(base, flags | EVLOOP_ONCE);
        mb->parked.store(0);
        mb->turns.fetch_add(1);
        if (result != 0 || loop_told_to_end(base)) break;
        if (handoff_take() && mailbox_poll(mb, poll_us)) break;
    }
    mailbox_set_owner(base, 0);
    return result;
}

void mailbox_notify_errors(struct event_base* base, u32* resets, u32* last_error, int reset) {
    u32 r = 0;
    u32 e = 0;
    if (base && mailbox_lock) {
        os_lock_enter(mailbox_lock);
        event_mailbox* mb = mailbox_find(base);
        if (mb) {
            r = mb->notify_resets;
            e = mb->notify_last_error;
            if (reset) {
                mb->notify_resets = 0;
                mb->notify_last_error = 0;
            }
        }
        os_lock_leave(mailbox_lock);
    }
    if (resets) *resets = r;
    if (last_error) *last_error = e;
}

// ---------------------------------------------------------------- test hooks

void mailbox_test_set_watchdog_ms(u32 ms) {
    if (mailbox_lock) os_lock_enter(mailbox_lock);
    watchdog_ms = ms ? ms : (u32)WATCHDOG_DEFAULT_MS;
    if (mailbox_lock) os_lock_leave(mailbox_lock);
}

// Raises one of the test flags of the base's mailbox (the u32 field at
// offset), under the lock; nothing for a base without a mailbox.
static void mailbox_test_flag_raise(struct event_base* base, size_t offset) {
    os_lock_enter(mailbox_lock);
    event_mailbox* mb = mailbox_find(base);
    if (mb) *(u32*)((char*)mb + offset) = 1;
    os_lock_leave(mailbox_lock);
}

void mailbox_test_drop_next_wakeup(struct event_base* base) {
    mailbox_test_flag_raise(base, offsetof(event_mailbox, drop_next));
}

os_socket mailbox_test_read_end(struct event_base* base) {
    os_lock_enter(mailbox_lock);
    event_mailbox* mb = mailbox_find(base);
    os_socket sock = mb ? mb->read_end : (os_socket)OS_SOCKET_INVALID;
    os_lock_leave(mailbox_lock);
    return sock;
}

void mailbox_test_fail_next_post(struct event_base* base) {
    mailbox_test_flag_raise(base, offsetof(event_mailbox, fail_next_post));
}

void mailbox_test_fail_next_add(struct event_base* base) {
    mailbox_test_flag_raise(base, offsetof(event_mailbox, fail_next_add));
}

// Reads one of the counters of the base's mailbox (the u32 field at
// offset), under the lock; 0 for a base without a mailbox.
static u32 mailbox_test_counter(struct event_base* base, size_t offset) {
    os_lock_enter(mailbox_lock);
    event_mailbox* mb = mailbox_find(base);
    u32 value = mb ? *(const u32*)((const char*)mb + offset) : 0;
    os_lock_leave(mailbox_lock);
    return value;
}

u32 mailbox_test_wakeups_sent(struct event_base* base) {
    return mailbox_test_counter(base, offsetof(event_mailbox, wakeups_sent));
}

int mailbox_test_loop_parked(struct event_base* base) {
    os_lock_enter(mailbox_lock);
    event_mailbox* mb = mailbox_find(base);
    int parked = mb && mb->parked.load() && !mb->polling;
    os_lock_leave(mailbox_lock);
    return parked;
}

u32 mailbox_test_loop_turns(struct event_base* base) {
    os_lock_enter(mailbox_lock);
    event_mailbox* mb = mailbox_find(base);
    u32 turns = mb ? mb->turns.load() : 0;
    os_lock_leave(mailbox_lock);
    return turns;
}

u32 mailbox_test_polls(struct event_base* base) {
    return mailbox_test_counter(base, offsetof(event_mailbox, polls));
}

u32 mailbox_test_polls_parked(struct event_base* base) {
    return mailbox_test_counter(base, offsetof(event_mailbox, polls_parked));
}

u32 mailbox_test_watchdog_runs(struct event_base* base) {
    return mailbox_test_counter(base, offsetof(event_mailbox, watchdog_runs));
}

struct event_base* mailbox_base_new(void) {
    struct event_base* base = loop_base_new();
    if (base && mailbox_attach(base) != 0) {
        event_base_free(base);
        base = NULL;
    }
    return base;
}
