// A connection waiting for a step of the security packages that runs on
// their worker (proxy/auth_worker.h): the exchange stays in its phase, the
// worker's notify wakes the connection's loop through a wake-up event of
// its own, and the request's time budget still ends the wait (the late
// token is then dropped).
//
// Each step that goes to the worker gets a wake-up of its own, made before
// the call (its notify argument must exist by then): after a step was
// given up, a wake-up that its notify posted still arrives, and then only
// frees itself.
#ifndef TARVEX_TRANSPORT_HTTP_CONN_AUTH_WAIT_H
#define TARVEX_TRANSPORT_HTTP_CONN_AUTH_WAIT_H

#include "platform/platform.h"

struct event;
struct event_base;
struct http_conn;

// How a notify on the worker activates a wake-up on the connection's loop:
// the runtime hands in its mailbox's post (mailbox_post_activate). NULL:
// the event library's own activation.
void http_conn_auth_wait_set_poster(u32 (*post)(struct event* ev, int res));

// Before a call into proxy authentication: the wake-up that a step on the
// worker would use, made on the base, and handed to the state as its
// notify. 0, or 12 (the steps then run in the call).
u32 http_conn_auth_wait_arm(http_conn* conn, event_base* base);

// The call returned 116: the connection waits, for at most the request's
// time budget (an hour without one), and goes on (http_conn_drive) once
// the worker is done. 0, or 12 (the step is given up).
u32 http_conn_auth_wait_begin(http_conn* conn, event_base* base);

// The exchange ends, or its socket is let go, while it waits: the step is
// given up. Nothing when it does not wait.
void http_conn_auth_wait_cancel(http_conn* conn);

// At free: a wait given up and the unused wake-up.
void http_conn_auth_wait_free(http_conn* conn);

#endif
