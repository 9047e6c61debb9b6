/*
 * tarvex: client library for the cloud query service.
 *
 * The whole interface a host program uses: result codes, option
 * identifiers, the query, response and upload records, the JSON accessor
 * handle and the exported functions. The header is C and may be included
 * from C (C11 or later: the records use anonymous unions) and from C++.
 *
 * Every exported function uses the platform's standard calling convention
 * (TARVEX_CALL). Result codes are positive numbers, 0 for success;
 * tarvex_text gives a fixed English text for each of them.
 */
#ifndef TARVEX_H
#define TARVEX_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  define TARVEX_CALL __stdcall
#  if defined(TARVEX_BUILDING)
#    define TARVEX_API __declspec(dllexport)
#  else
#    define TARVEX_API __declspec(dllimport)
#  endif
#else
#  define TARVEX_CALL
#  define TARVEX_API __attribute__((visibility("default")))
#endif

/* Result codes. 0 is success; every code is positive. The names, numbers
 * and texts are the rows of tarvex_result_codes.h. In C each name is an
 * enumeration constant, in C++ a constant of type int: both have the type
 * and value that a plain number would have, and both are constant
 * expressions (case labels, array bounds). They are not preprocessor
 * macros: test TARVEX_RESULT_CODES in #if/#ifdef, not a code's name. */
#include "tarvex_result_codes.h"

#ifdef __cplusplus
#  define TARVEX_RESULT_CODE_(name, value, text) static const int name = value;
TARVEX_RESULT_CODES(TARVEX_RESULT_CODE_)
#else
#  define TARVEX_RESULT_CODE_(name, value, text) name = value,
enum { TARVEX_RESULT_CODES(TARVEX_RESULT_CODE_) };
#endif
#undef TARVEX_RESULT_CODE_

/* ------------------------------------------------------------------ options
 * Identifiers for tarvex_set_option / tarvex_set_optionv (1 to 33) and
 * tarvex_get_option. Each argument of an option takes one variable-argument
 * slot: a flag or number is an unsigned 32-bit value (0 = off), a text a
 * const char* (UTF-8), a callback a function pointer, its argument a void*.
 * "client" means the option needs a client handle, "process" that it acts
 * on the whole process (the handle is ignored or NULL).
 *
 * Every option may be set from any thread, also before the first
 * tarvex_init (a process-wide option set then holds for every client made
 * later) and from a callback. Process-wide options that change the choice
 * of servers (2, 3, 4, 6, 11, 12, 23, 26, and 13, 17, 18 after a failed
 * configuration pass) start a configuration pass, which runs in the
 * background; before the first client nothing runs and the first
 * tarvex_init starts one pass for all of them.
 *
 *  id  type            scope    default        takes effect
 *   1  flag            both     0 (plain)      client: its next queries;
 *                                              process: clients made later and
 *                                              the next configuration pass
 *                                              (existing clients keep theirs)
 *   2  text "host[:port]" process none (direct) configurations built from now
 *   3  text            process  none           on, after the pass it starts
 *   4  text            process  none           (never written to any file)
 *   6  text            process  settings file  the next pass that needs the
 *                                              configuration document
 *   9  callback, arg   process  none           the next server selection
 *  10  callback        process  -              at once
 *  11  text (path)     process  the file beside at once; then a pass
 *                               the library
 *  12  three texts     process  none           as 2, 3 and 4 in one step
 *  13  text            process  "client_id"    requests submitted from now on
 *                               file, or none
 *  14  flag            client   0              uploads started from now on
 *  16  seconds         client   0 (= 20 s)     uploads started from now on
 *  17  text (path)     process  none (system   the next TLS handshake; a
 *  18  text (path)     process  trust store)   session verified before is not
 *                                              resumed
 *  19  flag            process  1              the next TLS handshake
 *  20  flag            both     0              uploads started from now on
 *                                              (process: every client, and
 *                                              clients made later); queries
 *                                              are not affected
 *  21  flag            process  1              the next first client
 *  23  flag            both     0              the client's tarvex_uninit
 *  24  callback, arg   process  none           the next outage
 *  25  callback        process  -              at once
 *  26  none            process  -              starts a pass
 *  27  flag            process  0              the next failed pass of a
 *                                              settings change
 *  28  text "host[:port]" client none          its next queries; the port is
 *                                              the plain HTTP port only: TLS
 *                                              always goes to port 443
 *  29  flag            process  1              the next start of the library
 *                                              (refused with 16 while a
 *                                              client exists)
 *  30  callback, ctx   client   none           uploads that end from now on
 *  32  flag            process  0 (full list)  TLS connections opened from now on
 *  33  flag            process  0 (no cache)   at once (also set by the
 *                                              configuration document)
 *  22, 31, TARVEX_OPT_VERSION are read with tarvex_get_option only.
 * "both": with a client the option acts on that client, without one on the
 * process. Defaults marked "settings file" come from the settings file
 * beside the library when it sets them (see the README's "Files").
 */
#define TARVEX_OPT_SECURE_CONNECTION                                                               \
  1 /* flag; client: its TLS use, process: "UseSecureConnection". Also get */
#define TARVEX_OPT_PROXY_NAME       2 /* text or NULL: "ProxyName", "host[:port]" */
#define TARVEX_OPT_PROXY_USER       3 /* text or NULL: "ProxyUser" */
#define TARVEX_OPT_PROXY_PASS       4 /* text or NULL: "ProxyPass" */
#define TARVEX_OPT_RESERVED_5       5 /* no effect: refused with 22 */
#define TARVEX_OPT_BOOTSTRAP_SERVER 6 /* text: "BootstrapServer" */
#define TARVEX_OPT_RESERVED_7       7 /* not supported: 38 */
#define TARVEX_OPT_RESERVED_8       8 /* not supported: 38 */
#define TARVEX_OPT_SERVER_CHANGE_ADD                                                               \
  9 /* tarvex_registry_callback, void* arg: call after a new server selection */
#define TARVEX_OPT_SERVER_CHANGE_REMOVE 10 /* tarvex_registry_callback: remove it again */
#define TARVEX_OPT_CONFIG_FILE          11 /* text: UTF-8 path of a settings file to load */
#define TARVEX_OPT_PROXY                12 /* three texts: proxy, user, password, in one step */
#define TARVEX_OPT_CLIENT_ID            13 /* text or NULL: the client identifier */
#define TARVEX_OPT_UPLOAD_OWNS_DATA                                                                \
  14                              /* client, flag: uploads own their file or memory. Also get */
#define TARVEX_OPT_RESERVED_15 15 /* not supported: 38 */
#define TARVEX_OPT_UPLOAD_TIMEOUT                                                                  \
  16 /* client, seconds (0 = 20): time budget of upload transfers. Also get */
#define TARVEX_OPT_CA_FILE         17 /* text or NULL: file of trusted CA certificates */
#define TARVEX_OPT_CA_DIR          18 /* text or NULL: folder of trusted CA certificates */
#define TARVEX_OPT_CERT_VALIDATION 19 /* flag: validate server certificates */
#define TARVEX_OPT_PLAIN_UPLOADS   20 /* flag; client or process: uploads over plain HTTP allowed */
#define TARVEX_OPT_USE_LAST_IP     21 /* flag: "UseLastIP" */
#define TARVEX_OPT_UPLOADS_PENDING 22 /* get only, client: count of unfinished uploads */
#define TARVEX_OPT_WAIT_FOR_UPLOADS                                                                \
  23 /* flag, client optional: with one, tarvex_uninit waits for its uploads */
#define TARVEX_OPT_SERVER_OUTAGE_ADD                                                               \
  24 /* tarvex_registry_callback, void* arg: call when no server is usable */
#define TARVEX_OPT_SERVER_OUTAGE_REMOVE 25 /* tarvex_registry_callback: remove it again */
#define TARVEX_OPT_RECONFIGURE          26 /* no argument: start a configuration pass */
#define TARVEX_OPT_RESET_ON_FAILURE                                                                \
  27 /* flag: a failed pass after a settings change empties the configuration */
#define TARVEX_OPT_FIXED_SERVER                                                                    \
  28 /* client, text "host[:port]": send this client's queries there only */
#define TARVEX_OPT_USE_CALLBACK_THREAD                                                             \
  29 /* flag, process only: "UseCallbackThread"; 16 while clients exist */
#define TARVEX_OPT_UPLOAD_RELEASE                                                                  \
  30 /* client, tarvex_release_callback, void* context: releases owned memory */
#define TARVEX_OPT_CONFIG_READY   31 /* get only: 0 when a usable configuration exists, else 107 */
#define TARVEX_OPT_STRONG_CIPHERS 32 /* flag: offer only the strong cipher list */
#define TARVEX_OPT_SESSION_CACHE  33 /* flag: TLS session cache on or off */
#define TARVEX_OPT_VERSION        0x80000000u /* get only: out receives a const char* version text */

/* ------------------------------------------------------------------ records */

/* The client handle that tarvex_init returns; opaque to the host. */
typedef struct client_ctx tarvex_client;

/*
 * One query. Read only during the call that receives it: the library
 * copies the path and the body, so the record and its parts may be freed
 * or reused as soon as the call returns.
 *   path        service path, NUL-terminated; not NULL, not empty, not "/"
 *   timeout_ms  time budget in milliseconds; 0 = no time-out
 *   part_count  0: no body (GET); 1: part/length; 2 or more: parts/lengths
 */
typedef struct tarvex_query {
    const char* path;
    uint32_t timeout_ms;
    uint32_t part_count;
    union {
        const void* part;         /* part_count 1: the part's bytes */
        const void* const* parts; /* part_count >= 2: part_count pointers */
    };
    union {
        uint32_t length;         /* part_count 1: the part's length */
        const uint32_t* lengths; /* part_count >= 2: part_count lengths */
    };
} tarvex_query;

/* Body kinds of a response. */
#define TARVEX_BODY_OTHER 0 /* any other content type (binary, framed) */
#define TARVEX_BODY_TEXT  1 /* "text/plain" */
#define TARVEX_BODY_JSON  2 /* "application/json" */

/*
 * What a query delivers. It belongs to the host from its delivery on and
 * is freed with tarvex_free_response. The parts point into the body; a
 * response whose status is not 0 carries no usable parts.
 */
typedef struct tarvex_response {
    uint32_t status; /* result code of the query, 0 = success */
    uint32_t part_count;
    union {
        uint8_t* part;   /* part_count 1: the part (NULL when empty) */
        uint8_t** parts; /* part_count >= 2: part_count pointers */
    };
    union {
        uint32_t length;   /* part_count 1: the part's length */
        uint32_t* lengths; /* part_count >= 2: part_count lengths */
    };
    uint8_t* body; /* the whole answer body */
    uint32_t body_length;
    uint32_t body_kind;     /* TARVEX_BODY_* */
    uint32_t processing_ms; /* the server's processing time, 0 when not given */
} tarvex_response;

/*
 * Receives the response of an asynchronous query, exactly once per query
 * that was queued; response is NULL only when memory ran out while there
 * was only an error to report. It runs on one of the library's own
 * threads (the callback thread, or the I/O loop when option 29 turned it
 * off) and holds that thread while it runs: keep it short. Inside it the
 * blocking calls are refused with TARVEX_EDEADLK (35: the synchronous asks
 * and uploads), and tarvex_uninit does not wait (see tarvex_uninit); every
 * other function may be called.
 */
typedef void (*tarvex_query_callback)(tarvex_response* response, void* arg);

/* A host callback of the server-change and server-outage registries. */
typedef void (*tarvex_registry_callback)(void* arg);

/* A file to upload. Read only during the call. */
typedef struct tarvex_upload_file_desc {
    const char* service;  /* required, not empty */
    const char* path;     /* required, not empty: UTF-8 path of the file */
    const char* sig;      /* optional: NULL or empty = absent */
    const char* metadata; /* optional JSON object or array text; NULL = absent */
} tarvex_upload_file_desc;

/* A memory blob to upload. The blob is not copied: it must stay valid and
 * unchanged until the upload's last event (the call's return for the
 * synchronous form). */
typedef struct tarvex_upload_mem_desc {
    const char* service;  /* required, not empty */
    const char* sig;      /* optional: NULL or empty = absent */
    const char* metadata; /* optional JSON object or array text; NULL = absent */
    const uint8_t* data;  /* required */
    uint64_t size;        /* required, not 0 */
} tarvex_upload_mem_desc;

/* Stages of an upload, in the order they are reported: 0, 1, 2 ..., 4, 3. */
#define TARVEX_UPLOAD_STAGE_REGISTERED 0 /* the registration call has ended */
#define TARVEX_UPLOAD_STAGE_TRANSFER                                                               \
  1 /* the transfer is about to start, or the upload ended before it */
#define TARVEX_UPLOAD_STAGE_CHUNK    2 /* files: before each chunk but the first */
#define TARVEX_UPLOAD_STAGE_DONE     3 /* the transfer has ended */
#define TARVEX_UPLOAD_STAGE_FILE_UID 4 /* the answer names the file identifier */

/* One stage event; valid only during the callback. */
typedef struct tarvex_upload_event {
    uint32_t stage;   /* TARVEX_UPLOAD_STAGE_* */
    uint32_t status;  /* 0, or the result code that ends the upload */
    uint64_t value;   /* bytes already sent */
    const char* text; /* UTF-8 text or NULL (error message, file identifier, status) */
} tarvex_upload_event;

/*
 * Receives an upload's stage events. Returning non-zero at stages 0 to 2
 * cancels the upload (125), at stage 4 suppresses the stage-3 event; the
 * value returned at stage 3 is ignored. After an event whose status is not
 * 0 the callback is not called again.
 */
typedef uint32_t (*tarvex_upload_callback)(const tarvex_upload_event* event, void* ctx);

/* Releases uploaded memory that the client's uploads own (option 14). */
typedef void (*tarvex_release_callback)(const uint8_t* data, void* ctx);

/*
 * A JSON value handle; NULL means no value. Only a handle from
 * tarvex_json_alloc is the host's (freed once with tarvex_json_free);
 * every other handle is borrowed from its root and lives as long as it.
 */
typedef struct tarvex_json_node* tarvex_json_value;

/* Value types as tarvex_json_type_of reports them. */
#define TARVEX_JSON_OBJECT 0 /* also a NULL handle */
#define TARVEX_JSON_ARRAY  1
#define TARVEX_JSON_STRING 2 /* also null */
#define TARVEX_JSON_NUMBER 3 /* integer, real, true, false */

/* Called for each member of an object, in the JSON library's order; its
 * return value is ignored (the walk cannot be stopped). It must not add or
 * remove members of the object being walked. */
typedef int (*tarvex_json_foreach_callback)(const char* key, tarvex_json_value value, void* arg);

/* ------------------------------------------------------------------ functions
 * Threads. Every function may be called from any thread and concurrently,
 * also on one client. A call on a client that races its tarvex_uninit is
 * refused with 125 (or does nothing) while the handle still exists; a call
 * already inside when tarvex_uninit begins finishes before the client is
 * freed (an ask waiting for a configuration pass returns 125 at once);
 * once tarvex_uninit has returned the handle must not be used at all.
 *
 * Callbacks (query callbacks, upload events, the server-change and outage
 * registries) run on the library's own threads. There the synchronous
 * asks (tarvex_ask, tarvex_ask_json, tarvex_ask_bin) and the synchronous
 * uploads (tarvex_file_upload, tarvex_mem_upload) return TARVEX_EDEADLK
 * (35) at once, without sending anything: their wait could block the very
 * thread their answer needs. Everything else works there as anywhere.
 *
 * Connections. Each query in flight holds a connection of its own when no
 * idle one is there: a host that asks faster than a slow server answers
 * opens as many connections (and descriptors) as it has queries in flight.
 * The wire contract is docs/protocol.md.
 */
#ifdef __cplusplus
extern "C" {
#endif

/* Lifecycle.
 * tarvex_init: 0 and *out the new client; 22 for a NULL out; 12 or 20024
 * when the library cannot start. The first client starts the library's
 * threads and a configuration pass.
 * tarvex_uninit: closes the client. Its queries still queued or in flight
 * end with 125 (each callback runs once); with option 23 it first waits
 * for the client's uploads, else they end with 125; pushes of the client
 * not yet sent are dropped. On the host's thread it returns when the
 * client is gone, and the last client stops the library's threads. In a
 * callback (on the library's own thread) it cannot wait for that: it
 * closes the client the same way and returns at once; the client goes
 * when the callback has returned, and the library's threads keep running
 * until the next tarvex_init takes them over. NULL is ignored. */
TARVEX_API int TARVEX_CALL tarvex_init(tarvex_client** out);
TARVEX_API void TARVEX_CALL tarvex_uninit(tarvex_client* client);

/* Queries sent without waiting for an answer; nothing is reported back, not
 * even a refusal. A push still queued when tarvex_uninit runs is dropped. */
TARVEX_API void TARVEX_CALL tarvex_push_info(tarvex_client* client, const tarvex_query* query);
TARVEX_API void TARVEX_CALL tarvex_push_json(tarvex_client* client, const tarvex_query* query);
TARVEX_API void TARVEX_CALL tarvex_push_bin(tarvex_client* client, const tarvex_query* query);

/* Asynchronous queries: 0 = queued, the callback will run once. */
TARVEX_API int TARVEX_CALL tarvex_ask_async(tarvex_client* client, const tarvex_query* query,
                                            tarvex_query_callback callback, void* arg);
TARVEX_API int TARVEX_CALL tarvex_ask_json_async(tarvex_client* client, const tarvex_query* query,
                                                 tarvex_query_callback callback, void* arg);
TARVEX_API int TARVEX_CALL tarvex_ask_bin_async(tarvex_client* client, const tarvex_query* query,
                                                tarvex_query_callback callback, void* arg);

/* Synchronous queries: on 0, *out is the response. They block the calling
 * thread until the answer, the query's time budget or the client's close;
 * on one of the library's own threads they return 35 at once. A query
 * whose server refused it returns that code and leaves *out NULL. */
TARVEX_API int TARVEX_CALL tarvex_ask(tarvex_client* client, const tarvex_query* query,
                                      tarvex_response** out);
TARVEX_API int TARVEX_CALL tarvex_ask_json(tarvex_client* client, const tarvex_query* query,
                                           tarvex_response** out);
TARVEX_API int TARVEX_CALL tarvex_ask_bin(tarvex_client* client, const tarvex_query* query,
                                          tarvex_response** out);

TARVEX_API void TARVEX_CALL tarvex_free_response(tarvex_response* response);

/* The text of a result code; "?" for a code the library does not know. */
TARVEX_API const char* TARVEX_CALL tarvex_text(uint32_t code);

/* Options (TARVEX_OPT_*); client may be NULL for process-wide options. */
TARVEX_API int TARVEX_CALL tarvex_set_option(tarvex_client* client, uint32_t id, ...);
TARVEX_API int TARVEX_CALL tarvex_set_optionv(tarvex_client* client, uint32_t id, va_list args);
TARVEX_API int TARVEX_CALL tarvex_get_option(tarvex_client* client, uint32_t id, void* out);

/* Uploads. The registration goes to the service's upload manager through
 * the client's servers (a fixed server will do); the transfer then needs
 * the service's configuration (a successful configuration pass, or a
 * static "Servers" list): without one the upload ends with 107 at stage 1.
 * A plain HTTP upload address needs option 20 when the client uses TLS
 * (1002 otherwise). The synchronous forms run on the caller's thread and
 * call back there; on one of the library's own threads they return 35.
 * The asynchronous forms run one upload at a time on the upload thread.
 *
 * A file is sent as it was when the call read it: when its path leads to
 * another file by the time of the transfer (renamed, replaced, linked
 * elsewhere), the upload fails with 2. With option 14 the path given is
 * removed after the upload's last event while it still leads to the file
 * that was read; a symbolic link is removed itself, never the file it
 * names, and a path that leads elsewhere by then is left alone. */
TARVEX_API int TARVEX_CALL tarvex_file_upload_async(tarvex_client* client,
                                                    const tarvex_upload_file_desc* desc,
                                                    tarvex_upload_callback callback, void* ctx);
TARVEX_API int TARVEX_CALL tarvex_mem_upload_async(tarvex_client* client,
                                                   const tarvex_upload_mem_desc* desc,
                                                   tarvex_upload_callback callback, void* ctx);
TARVEX_API int TARVEX_CALL tarvex_file_upload(tarvex_client* client,
                                              const tarvex_upload_file_desc* desc,
                                              tarvex_upload_callback callback, void* ctx);
TARVEX_API int TARVEX_CALL tarvex_mem_upload(tarvex_client* client,
                                             const tarvex_upload_mem_desc* desc,
                                             tarvex_upload_callback callback, void* ctx);

/* JSON accessors: return codes are 0 or 22 (and 75 from tarvex_json_long);
 * a NULL handle, key, path, callback or out pointer is refused (NULL or 22).
 * The accessors need no client and no running library and may be called
 * from any thread, one tree on one thread at a time.
 * tarvex_json_path: keys separated by "/", leading, trailing and repeated
 * "/" ignored, under 1024 characters; every segment names an object member
 * (there is no array index: use tarvex_json_array_at), and a key that
 * itself holds "/" cannot be reached.
 * tarvex_json_long: true 1, false 0, an integer, or a real truncated toward
 * zero; a value outside the 32-bit signed range gives 75 and leaves *out
 * unchanged. tarvex_json_real: any number or boolean as a double. */
TARVEX_API tarvex_json_value TARVEX_CALL tarvex_json_alloc(const char* text, size_t length);
TARVEX_API void TARVEX_CALL tarvex_json_free(tarvex_json_value value);
TARVEX_API tarvex_json_value TARVEX_CALL tarvex_json_object(tarvex_json_value value,
                                                            const char* key);
TARVEX_API tarvex_json_value TARVEX_CALL tarvex_json_path(tarvex_json_value value,
                                                          const char* path);
TARVEX_API int TARVEX_CALL tarvex_json_foreach(tarvex_json_value value,
                                               tarvex_json_foreach_callback callback, void* arg);
TARVEX_API int TARVEX_CALL tarvex_json_array_size(tarvex_json_value value, uint32_t* out);
TARVEX_API tarvex_json_value TARVEX_CALL tarvex_json_array_at(tarvex_json_value value,
                                                              uint32_t index);
TARVEX_API int TARVEX_CALL tarvex_json_string(tarvex_json_value value, const char** out);
TARVEX_API int TARVEX_CALL tarvex_json_long(tarvex_json_value value, int32_t* out);
TARVEX_API int TARVEX_CALL tarvex_json_real(tarvex_json_value value, double* out);
TARVEX_API int TARVEX_CALL tarvex_json_type_of(tarvex_json_value value);

#ifdef __cplusplus
}
#endif

#endif /* TARVEX_H */
