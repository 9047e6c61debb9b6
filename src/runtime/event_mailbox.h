// The mailbox of an event base: the one way in which a thread other than
// the base's loop thread reaches the base.
//
// A post records the operation (activate an event, add it with or without
// a time-out, delete it, free it, end the loop) in the base's mailbox and
// writes one byte into the mailbox's socket pair when no wake-up is pending;
// the loop thread drains the pair and performs the operations itself, so no
// event of the base is ever touched by another thread. A post made on the
// thread that runs the base's loop, or to a base without a mailbox, is
// performed at once.
//
// The wake-up channel supervises itself: its read event carries a watchdog
// time-out of 900 seconds, after which a wake-up still pending counts as
// lost; a send or receive error (a receive of 0 included) and a lost
// wake-up tear the channel down and make it anew on the loop thread, and
// each such reset is counted per base with the socket error that caused it
// (10060 for the watchdog). The work posted meanwhile is not lost: it runs
// once the channel is back.
#ifndef TARVEX_RUNTIME_EVENT_MAILBOX_H
#define TARVEX_RUNTIME_EVENT_MAILBOX_H

#include "platform/platform.h"

struct event;
struct event_base;
struct timeval;

// The process-wide state of the mailboxes; library attach and detach.
// 0, or 12 when the lock cannot be made.
u32 mailbox_module_init(void);
void mailbox_module_free(void);

// Gives the base a mailbox with its wake-up channel. Called by the base's
// creator before any other thread knows the base. 0; 22 for NULL or a base
// that has one already; 12 without memory. A channel that cannot be made is
// not an error: the mailbox then wakes the loop through the event library
// and tries to make the channel again on the loop thread.
u32 mailbox_attach(struct event_base* base);

// A new event base from the one factory, with its mailbox; NULL when either
// cannot be made.
struct event_base* mailbox_base_new(void);

// Removes the base's mailbox: performs the operations still posted, takes
// the channel's events off the base and closes the channel. Called on the
// thread that owns the base while no loop runs on it, before the base's
// last dispatch (which then ends once no event of the base's users is left)
// and its event_base_free. No mailbox: nothing.
void mailbox_detach(struct event_base* base);

// Runs event_base_loop(base, flags) on the calling thread, which owns the
// base (posts from it are performed at once) until the loop returns.
int mailbox_loop(struct event_base* base, int flags);

// As mailbox_loop, for a loop that hands work to other threads: after a
// turn that moved work to or from another thread (posted operations run, or
// mailbox_note_handoff called on the loop thread) the loop polls its base
// without blocking until poll_us have passed without such a turn, and only
// then sleeps. The answer to a hand-off often comes back within that time,
// and a loop that is awake needs no wake-up: posts made while it polls
// write no byte into the channel. A loop that hands nothing across never
// polls. poll_us 0: mailbox_loop.
int mailbox_loop_polling(struct event_base* base, int flags, u32 poll_us);
// Marks the current turn of the calling thread's loop as one that handed
// work to another thread. Harmless on any other thread.
void mailbox_note_handoff(void);

// Posting. 0 when posted or performed; 22 for NULL; 12 when the record of
// the operation cannot be allocated (nothing was posted), or when an add
// performed at once failed.
u32 mailbox_post_activate(struct event* ev, int res);
// timeout NULL adds the event without a time-out.
u32 mailbox_post_add(struct event* ev, const struct timeval* timeout);
// An add whose failure on the loop thread is not lost: when the loop cannot
// add the event, it calls add_failed(ev, arg) there (the event is not
// added; what becomes of it is the poster's fallback). A failure of an add
// performed at once is the result (12) instead, and add_failed is not
// called.
typedef void (*mailbox_add_failed_fn)(struct event* ev, void* arg);
u32 mailbox_post_add_checked(struct event* ev, const struct timeval* timeout,
                             mailbox_add_failed_fn add_failed, void* arg);
u32 mailbox_post_del(struct event* ev);
u32 mailbox_post_free(struct event* ev);
u32 mailbox_post_loopexit(struct event_base* base);

// The base's reset count and last reset error, each stored where asked;
// reset not 0 sets both to 0 in the same step. A base without a mailbox
// gives 0 and 0.
void mailbox_notify_errors(struct event_base* base, u32* resets, u32* last_error, int reset);

#endif
