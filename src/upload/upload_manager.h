// The upload manager: one upload at a time on an event base of its own.
// The process's manager serves every asynchronous upload on the upload
// thread, which it starts and owns; other threads reach it through its
// command list and its wake event (posted through the base's mailbox). A
// synchronous upload uses a private manager without thread or wake event,
// whose base runs on the caller's thread.
//
// The command list and the flags UPLOAD_MANAGER_RUNNING and
// UPLOAD_MANAGER_WAITING change under the manager's lock, which is never
// held while a command is handled or a callback runs; the job queue, the
// current job, the connection and the resolver belong to the thread that
// runs the base (after its loop has ended, to the destroying thread).
#ifndef TARVEX_UPLOAD_UPLOAD_MANAGER_H
#define TARVEX_UPLOAD_UPLOAD_MANAGER_H

#include "foundation/list.h"
#include "foundation/public_types.h"
#include "platform/platform.h"

struct client_ctx;
struct event;
struct event_base;
struct http_conn;
struct resolver;

struct upload_job;
struct upload_cmd;

enum {
    UPLOAD_MANAGER_RUNNING = 0x1,    // the upload thread runs its loop
    UPLOAD_MANAGER_WAITING = 0x2,    // a thread waits for the loop to stop
    UPLOAD_MANAGER_PRIVATE = 0x4,    // no thread: a synchronous upload's own
    UPLOAD_MANAGER_CANCELLED = 0x8,  // the current job's client closed while an answer was out
};

enum {
    UPLOAD_CMD_SUBMIT = 0,
    UPLOAD_CMD_ADD_ANSWER = 1,
    UPLOAD_CMD_CANCEL_CLIENT = 2,
    UPLOAD_CMD_STOP = 3,
};

struct upload_manager {
    struct event_base* base;
    struct resolver* resolver;  // renewed for every lookup
    struct event* wake_event;   // none in a private manager
    list_link commands;         // upload_cmd, oldest first; under the lock
    os_thread* thread;
    u32 flags;
    os_lock* lock;
    os_event* stop_event;
    list_link queue;         // waiting jobs, oldest first
    struct http_conn* conn;  // the current transfer's connection
    struct upload_job* current;
    u32 sync_status;  // a synchronous transfer's final status
};

// Under global_lock makes the process's manager and its thread when there
// is none: 0 or 12.
u32 upload_global_manager_get(void);
// Posts the job to the process's manager: 0; 12 (no memory for the
// command) or 125 (no manager: the library is stopping).
u32 upload_submit(struct upload_job* job);
// Stops and frees the process's manager, when there is one; the runtime's
// stop calls it with global_lock released.
void upload_global_manager_destroy(void);

// A manager; with_thread 0 makes a private one. NULL when the base, the
// lock, the event, the wake event or the thread cannot be made.
upload_manager* upload_manager_new(u32 with_thread);
// Ends the loop, waits for the thread, ends every job still held (stage 1
// or 3 with 125) and frees everything. Also for private managers.
void upload_manager_destroy(upload_manager* m);

// Appends a command and wakes the loop: 0 or 12.
u32 upload_cmd_post(upload_manager* m, u32 type, void* payload);

// The registration's completion (I/O loop): hands the answer to the job's
// manager with the command made with the job; never fails.
void upload_manager_answer_post(struct upload_job* job, response* resp);

// Ends the current job with its last event at stage, freeing the
// connection, and lets the next queued job start.
void upload_manager_job_done(upload_manager* m, u32 stage, u32 status, const char* text);

// Posts the cancellation of the client's uploads to the process's manager:
// 1 when posted (the manager signals the client's stop afterwards), 0 when
// there is no manager or no memory for the command.
u32 upload_manager_cancel_post(struct client_ctx* client);

#endif
