// The client context behind every handle that tarvex_init returns: its
// lock, its wake event on the I/O loop and its stop event on the timer
// loop, its flags, its request queues and what the upload client keeps in
// it. The request engine (request_engine.h) carries the client's queries;
// the stop and destruction are in client_stop.h.
#ifndef TARVEX_ENGINE_CLIENT_H
#define TARVEX_ENGINE_CLIENT_H

#include "foundation/list.h"
#include "foundation/public_types.h"
#include "platform/platform.h"

struct event;
struct server_config;

// Client flags.
enum {
    CLIENT_TLS = 0x1,                  // the client's queries travel over TLS
    CLIENT_FIRST_CLOSE_DONE = 0x2,     // the first close step has run
    CLIENT_STOPPING = 0x4,             // no request is started any more
    CLIENT_WAKE_PENDING = 0x8,         // the wake event is active and has not run yet
    CLIENT_UPLOADS_OWN_DATA = 0x10,    // option 14
    CLIENT_PLAIN_UPLOADS = 0x20,       // uploads over plain HTTP allowed
    CLIENT_WAIT_FOR_UPLOADS = 0x40,    // tarvex_uninit waits for unfinished uploads
    CLIENT_CLOSED = 0x80,              // tarvex_uninit has begun
    CLIENT_DESTROY_REQUESTED = 0x100,  // the callback thread has run the close item
    CLIENT_CLOSE_VIA_CALLBACK = 0x200,
    // tarvex_uninit ran on a thread whose own calls on the handle were still
    // inside: the last of them to leave frees the client.
    CLIENT_FREE_ON_LEAVE = 0x400,
};

#define CLIENT_UPLOAD_TIMEOUT_DEFAULT_MS 20000u

// The rendezvous of tarvex_uninit, on its caller's stack. The client's
// destruction sets done and the event under global_lock.
struct uninit_waiter {
    os_event* event;
    u32 done;
    u32 valid;  // 1 when the event exists
};

struct client_ctx {
    list_link links;  // node in client_list
    os_lock* lock;    // guards every field below
    // Set by the upload client when the unfinished uploads reach 0 while
    // tarvex_uninit waits for them.
    os_event* drain_event;
    struct event* wake_event;  // io_loop_base, read and persist: client_wake_cb
    struct event* stop_event;  // timer_loop_base, read and persist: client_stop_cb
    u32 flags;
    list_link new_requests;    // submitted, not started yet, oldest first
    list_link ready_requests;  // second attempt due
    list_link timer_requests;  // fallback timer armed
    list_link in_flight;       // slot_conn entries of the started attempts
    u32 upload_timeout_ms;
    u32 uploads_pending;
    server_config* fixed_config;  // one reference, or NULL
    tarvex_release_callback release_cb;
    void* release_ctx;
    uninit_waiter* uninit;
    // Made with the client and handed to tarvex_uninit's waiter, so that
    // the wait for the destruction never lacks its event.
    os_event* uninit_event;
    // The calls of the host inside the library on this handle (see
    // client_call_enter); tarvex_uninit frees nothing of the client while
    // one is inside. calls_event is set when one leaves after the close.
    u32 calls;
    os_event* calls_event;
};

// One call of the host on a client handle, on the caller's stack. The
// calls of a thread form a chain, so that tarvex_uninit knows which of the
// calls inside are its own thread's (a host callback run inside a call).
struct client_call {
    client_ctx* client;
    client_call* outer;  // the thread's call entered before, or NULL
    u32 upload;          // 1 for an upload call, whose job counts as unfinished
};

// Enters a call on the client: 0, after which nothing of the client is
// freed until client_call_leave; or 125 when tarvex_uninit has begun on it
// (the call was not entered and must not touch the client).
u32 client_call_enter(client_ctx* client, client_call* call);
// The upload calls of the caller's own thread that are inside on the
// client: their jobs count among its unfinished uploads, and a
// tarvex_uninit made from their callbacks does not wait for them.
u32 client_own_upload_calls(client_ctx* client);
// Leaves the call entered last on this thread (call).
void client_call_leave(client_call* call);
// Frees a destroyed client that no tarvex_uninit waits for (one made on
// the library's own thread): now when no call is inside on it, else the
// last call to leave frees it.
void client_free_when_idle(client_ctx* client);
// Run by tarvex_uninit once the client is destroyed: waits until every call
// of other threads on it has left. 1 when the caller frees the client now;
// 0 when calls of the caller's own thread are still inside, the last of
// which frees it as it leaves.
int client_calls_drain(client_ctx* client);

// A new client whose two events are added on the loops: 0, or 12 when
// memory, an event or a lock cannot be had. The runtime runs (the caller
// holds a reference on it). tarvex_init links the client into client_list.
u32 client_new(client_ctx** out);

// Frees a destroyed client: waits until no call is inside its lock any
// more, then deletes the lock, the drain event and the client. Run by
// tarvex_uninit once the destruction has woken it (or by the destruction
// when no one waits for it).
void client_free(client_ctx* client);

// Activates the wake event unless an activation is pending already. The
// caller holds the client lock. 0, or the post's failure (TARVEX_ENOMEM):
// then no run of the I/O loop is on its way for what the caller queued.
u32 client_wake_locked(client_ctx* client);

// The same for a wake-up that must not be lost (a close step, a second
// attempt that is due): a post that fails for want of memory is tried
// again after a short pause, with the client lock released in between,
// until it is posted. The caller holds the client lock once.
void client_wake_surely_locked(client_ctx* client);

// Activates the stop event, under the client lock. Called after the client
// was marked closed: 0, or 12 when the activation could not be posted
// (nothing happened; the caller signals again).
u32 client_stop_signal(client_ctx* client);

// 1 when the TLS flag is clear or plain uploads are allowed, else 0.
u32 client_plain_allowed(client_ctx* client);

// Option setters: flag 0x1, flag 0x20, or the given bit (0x10 or 0x40),
// each under the client lock.
void client_tls_set(client_ctx* client, u32 on);
void client_plain_uploads_set(client_ctx* client, u32 on);
void client_flag_set(client_ctx* client, u32 bit, u32 on);

// Option 28: the client's own server, "host" or "host:port": 0; 125 (the
// client is closing); 22 (text too long, empty host, a host byte outside
// 0x21-0x7E, port not in canonical decimal form); 12; the resolution's
// 10005 or 20020; or an error of the configuration.
u32 client_fixed_server_set(client_ctx* client, const char* text);

// A port in canonical decimal form (what prints back as the same text):
// 1 with *port set, else 0.
int port_parse(const char* text, u16* port);

#endif
