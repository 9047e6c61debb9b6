// One upload from its preparation to its last event: the job record, its
// creation from a client and its release.
#ifndef TARVEX_UPLOAD_UPLOAD_JOB_H
#define TARVEX_UPLOAD_UPLOAD_JOB_H

#include "config/endpoint.h"
#include "foundation/list.h"
#include "foundation/public_types.h"
#include "foundation/refbuf.h"
#include "platform/platform.h"
#include "transport/request_desc.h"

struct client_ctx;
struct server_config;
struct upload_manager;

// A command to an upload manager (upload_manager.h has the types).
struct upload_cmd {
    list_link links;
    u32 type;
    void* payload;
    u32 embedded;  // part of a job: never freed on its own
};

enum {
    UPLOAD_KIND_FILE = 0,
    UPLOAD_KIND_MEMORY = 1,
};

// Job flags.
enum {
    UPLOAD_JOB_OWNS_DATA = 0x1,     // the file is deleted / the blob released at the end
    UPLOAD_JOB_IN_PROGRESS = 0x2,   // counted as in progress in the statistics
    UPLOAD_JOB_TLS_STATS = 0x4,     // counted in the TLS statistics block
    UPLOAD_JOB_HAS_IDENTITY = 0x8,  // file_identity holds the prepared file's identity
    UPLOAD_JOB_FILE_ENDED = 0x10,   // the transfer's last read came short: the file ended
};

// Flag of the job's request: the upload address is "https".
enum { UPLOAD_REQUEST_HTTPS = 0x8 };

enum { UPLOAD_CHUNK_SIZE = 16384 };

// How an uploaded file is opened for its digest and its transfer: others
// may go on reading, writing, renaming or deleting it meanwhile.
enum { UPLOAD_FILE_SHARE = OS_SHARE_READ | OS_SHARE_WRITE | OS_SHARE_DELETE };

// The path of the registration call of every upload.
#define UPLOAD_MANAGER_PATH "veldrane/manager"
enum { UPLOAD_ADD_BUDGET_MS = 4000 };

struct upload_job {
    list_link links;  // in the upload manager's queue while it waits
    os_wchar* path;   // file uploads: owned UTF-16 path
    const u8* data;   // memory uploads: the host's blob, not owned
    u64 total_size;
    u64 bytes_sent;      // file bytes handed to the connection
    os_file* file;       // open during a file transfer
    u32 kind;            // UPLOAD_KIND_*
    char* buffer;        // the "add" body, later the chunk buffer
    u32 flags;           // UPLOAD_JOB_*
    u32 elapsed_ms;      // the transfer's duration
    client_ctx* client;  // cleared when a cancellation detaches the job
    tarvex_upload_callback callback;
    void* callback_ctx;
    endpoint target;       // the upload host
    request_desc request;  // borrowed by the transfer's connection
    refbuf body;           // embedded, 2 references: never freed through its count
    tarvex_release_callback release_cb;
    void* release_ctx;
    server_config* config;           // one reference: the proxy copy of the transfer
    os_file_identity file_identity;  // the file that was hashed
    // The command that carries the registration's answer to the manager,
    // made with the job, so that no lack of memory can leave the answer
    // undelivered and the queue stalled behind it.
    upload_cmd answer_cmd;
    upload_manager* manager;  // the manager that sent the registration
};

// A zeroed job of the client with the target's defaults, the client's
// upload time budget, its data ownership, TLS flag and release callback
// copied, and the client's count of unfinished uploads raised by one.
// NULL when memory runs out.
upload_job* upload_job_new(client_ctx* client);

// Releases the job: the client's count lowered (its drain event signalled
// when the count reaches 0 and tarvex_uninit waits for it), an owned file
// deleted when it is still the file that was prepared, an owned blob
// handed to the release callback, then everything the job holds. NULL is
// ignored.
void upload_job_free(upload_job* job);

// Lowers the client's count of unfinished uploads by one, signalling its
// drain event when it reaches 0 and option 23 is set. Takes the client lock.
void upload_client_count_drop(client_ctx* client);

#endif
