// The platform layer: the one place that talks to the operating system.
//
// Every function here has the semantics of the Windows interface it stands
// for: locks are recursive, events are auto-reset, a failed call leaves a
// Windows error number behind (os_last_error) and a failed socket call a
// Winsock error number (os_socket_last_error). The posix backend translates
// errno into those numbers so that callers map errors the same way on both
// systems.
#ifndef TARVEX_PLATFORM_H
#define TARVEX_PLATFORM_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int32_t i32;
typedef int64_t i64;

// UTF-16 code units. Paths inside the library are UTF-16 strings.
#if defined(_WIN32)
typedef wchar_t os_wchar;
#  define OS_W(s) L##s
#else
typedef char16_t os_wchar;
#  define OS_W(s) u##s
#endif

// ---------------------------------------------------------------- errors
// Windows error numbers used by the library and by the posix translation.
enum {
    OS_ERROR_SUCCESS = 0,
    OS_ERROR_FILE_NOT_FOUND = 2,
    OS_ERROR_PATH_NOT_FOUND = 3,
    OS_ERROR_TOO_MANY_OPEN_FILES = 4,
    OS_ERROR_ACCESS_DENIED = 5,
    OS_ERROR_INVALID_HANDLE = 6,
    OS_ERROR_NOT_ENOUGH_MEMORY = 8,
    OS_ERROR_SHARING_VIOLATION = 32,
    OS_ERROR_HANDLE_DISK_FULL = 39,
    OS_ERROR_NOT_SUPPORTED = 50,
    OS_ERROR_FILE_EXISTS = 80,
    OS_ERROR_INVALID_PARAMETER = 87,
    OS_ERROR_OPEN_FAILED = 110,
    OS_ERROR_BUFFER_OVERFLOW = 111,
    OS_ERROR_DISK_FULL = 112,
    OS_ERROR_INVALID_NAME = 123,
    OS_ERROR_BUSY = 170,
    OS_ERROR_ALREADY_EXISTS = 183,
    OS_ERROR_FILE_TOO_LARGE = 223,
    OS_ERROR_INVALID_ADDRESS = 487,
    OS_ERROR_FILE_INVALID = 1006,
};

// Winsock error numbers that the library tests for by name.
enum {
    OS_SOCKET_ERROR_INTERRUPTED = 10004,
    OS_SOCKET_ERROR_WOULD_BLOCK = 10035,
    OS_SOCKET_ERROR_IN_PROGRESS = 10036,
    OS_SOCKET_ERROR_CONNECTION_RESET = 10054,
    OS_SOCKET_ERROR_TIMED_OUT = 10060,
};

// The calling thread's last Windows error number.
u32 os_last_error(void);
void os_set_last_error(u32 error);
// The calling thread's last Winsock error number.
u32 os_socket_last_error(void);
// Translations of a posix errno (posix backend; on Windows these return
// the argument unchanged, since the numbers are already the system's own).
u32 os_errno_to_windows(int err);
u32 os_errno_to_winsock(int err);

// ---------------------------------------------------------------- locks
// Recursive lock (a critical section).
typedef struct os_lock os_lock;
os_lock* os_lock_create(void);        // NULL when memory runs out
void os_lock_destroy(os_lock* lock);  // NULL: nothing
void os_lock_enter(os_lock* lock);
void os_lock_leave(os_lock* lock);

// ---------------------------------------------------------------- events
// Auto-reset event, created not signalled. A set while nobody waits stays
// pending for the next waiter; a wait that returns consumes the signal.
typedef struct os_event os_event;
#define OS_WAIT_INFINITE 0xFFFFFFFFu
os_event* os_event_create(void);         // NULL on failure, os_last_error set
void os_event_destroy(os_event* event);  // NULL: nothing
void os_event_set(os_event* event);
// 0 when signalled, 110 when the time-out passed first.
u32 os_event_wait(os_event* event, u32 timeout_ms);

// ---------------------------------------------------------------- threads
typedef struct os_thread os_thread;
typedef u32 (*os_thread_fn)(void* arg);
// Starts a thread, not suspended; stack_reserve 0 is the default size,
// otherwise the reservation in bytes. NULL on failure, os_last_error set.
os_thread* os_thread_start(os_thread_fn fn, void* arg, size_t stack_reserve);
// Waits until the thread has ended and releases the handle.
void os_thread_join(os_thread* thread);
u32 os_thread_id(void);
// 1 when the calling thread was started by os_thread_start (one of the
// library's own threads), 0 on any other thread (the host's).
u32 os_thread_is_own(void);
u32 os_process_id(void);
void os_sleep_ms(u32 ms);

// ---------------------------------------------------------------- tick
// Milliseconds from an arbitrary origin, unsigned 32 bits, wrapping.
u32 os_tick(void);
// Microseconds of a monotonic clock from an arbitrary origin, for short
// bounded waits (not moved by the tick's test offset).
u64 os_clock_us(void);
// A hint to the processor inside a loop that polls memory.
void os_cpu_relax(void);

// ---------------------------------------------------------------- files
typedef struct os_file os_file;
enum {
    OS_FILE_READ = 1,
    OS_FILE_WRITE = 2,
};
enum {
    OS_SHARE_READ = 1,
    OS_SHARE_WRITE = 2,
    OS_SHARE_DELETE = 4,
};
// Opens an existing file. NULL on failure, os_last_error set.
os_file* os_file_open_existing(const os_wchar* path, u32 access, u32 share);
// Creates or truncates a file for writing. NULL on failure.
os_file* os_file_create(const os_wchar* path, u32 share);
// Creates a new file for writing that must not exist yet and is not reached
// through a link (a temporary file); readable by its owner only where the
// system has modes. NULL on failure (an existing name fails with 80).
os_file* os_file_create_new(const os_wchar* path);
void os_file_close(os_file* file);  // NULL: nothing
// 1 on success with *size set; 0 on failure.
int os_file_size(os_file* file, u64* size);
// Last-write time as 100-nanosecond intervals since 1601-01-01 UTC.
int os_file_time(os_file* file, u64* filetime);
// Reads or writes up to len bytes; *done is what was transferred.
int os_file_read(os_file* file, void* buf, u32 len, u32* done);
int os_file_write(os_file* file, const void* buf, u32 len, u32* done);
// Writes the file's data through to the disk (fsync; FlushFileBuffers).
int os_file_flush(os_file* file);
// Gives a file written under another name the permissions that it needs to
// stand in for the file at target: those of the regular file at target, or
// those of a new file when none is there (posix: the mode bits, 0644 less
// the process's umask for a new file). Windows: nothing to do, the file
// already has what its folder gives a new file.
int os_file_take_mode(os_file* file, const os_wchar* target);
// Moves a file onto another name, replacing an existing target.
int os_file_move_replace(const os_wchar* from, const os_wchar* to);
int os_file_delete(const os_wchar* path);
// Opens a stream with a wide mode ("rb"); NULL on failure, last error set.
FILE* os_file_stream_open(const os_wchar* path, const os_wchar* mode);
// What tells one file from another on its system: the device and the
// inode (posix), the volume serial number and the file index (Windows).
struct os_file_identity {
    u64 volume;
    u64 index;
};
// The identity of the file that an open stream reads. 1 on success, 0 on
// failure with the last error set.
int os_file_stream_identity(FILE* stream, os_file_identity* out);
// The identity of the file that an open file reads. 1 on success, 0 on
// failure with the last error set.
int os_file_handle_identity(os_file* file, os_file_identity* out);
// The identity of the file that a path leads to now (a link is followed to
// its target).
int os_file_path_identity(const os_wchar* path, os_file_identity* out);

// Memory mapping. flags: OS_MAP_* bits (file_map's FILE_MAP_* bits are
// these).
enum {
    OS_MAP_READ = 1,
    OS_MAP_WRITE = 2,
    OS_MAP_EXECUTE = 4,
};
typedef struct os_mapping os_mapping;
// The mapping object over the whole file; an empty file fails (1006).
os_mapping* os_mapping_create(os_file* file, u32 flags);
void* os_mapping_view(os_mapping* mapping, u32 flags, u32 size);
void os_mapping_unview(void* view, u32 size);
void os_mapping_close(os_mapping* mapping);  // NULL: nothing
// 1 where another process may cut a mapped file shorter while it is mapped
// (posix: a view's pages past the new end then fault with SIGBUS); 0 where
// the system refuses to truncate a file that has a mapping (Windows).
int os_mapping_may_lose_pages(void);

// ---------------------------------------------------------------- text
// UTF-8 to UTF-16 in the manner of MultiByteToWideChar with the UTF-8 code
// page and the flag that fails on invalid input: len -1 includes the NUL;
// out NULL (or out_len 0) returns the units needed. 0 on failure.
int os_utf8_to_wide(const char* text, int len, os_wchar* out, int out_len);
// UTF-16 to UTF-8 in the manner of WideCharToMultiByte; same conventions.
int os_wide_to_utf8(const os_wchar* text, int len, char* out, int out_len);
// Length of a NUL-terminated UTF-16 string in units.
size_t os_wcslen(const os_wchar* text);

// ---------------------------------------------------------------- module
// The loaded library's own path, in UTF-16, into buf of cap units. Returns
// the units written without the NUL, cap when the path was cut short, 0 on
// failure (the GetModuleFileNameW convention).
u32 os_module_path(os_wchar* buf, u32 cap);

// ---------------------------------------------------------------- network
// Starts the socket layer (WSAStartup 2.2); 0 or the system's error number.
u32 os_net_start(void);
void os_net_stop(void);

// ---------------------------------------------------------------- entry
// The shared library's load and unload hooks (DllMain on Windows, the
// constructor and destructor functions on posix) call these two; they are
// the library's own. The hooks live only in the shared library, never in
// the static core that tests link.
// 0, or 12 when the process state cannot be made; nothing is attached then
// and library_detach has nothing to do.
u32 library_attach(void* module);
void library_detach(void);
// A thread that ran library code ends (DLL_THREAD_DETACH); it takes no lock
// of the library and waits for nothing. Posix needs no hook: the libraries'
// per-thread state is freed by their own thread-exit handlers there.
void library_thread_detach(void);

// ---------------------------------------------------------------- event library threads
// Switches the event library to the system's threads, so that every event
// base created afterwards has its locks (evthread_use_pthreads here,
// evthread_use_windows_threads on Windows). 0, or 1 when it fails.
u32 os_event_lib_use_threads(void);
// The event library's process-wide log callback and its global clean-up.
// Both the DLL and libtarvex.so link a private copy of the event library
// whose symbols nobody else sees, so its log and globals are the library's
// own: the log is set here and the copy's globals are released at detach,
// and a host's own event library is never touched.
void os_event_lib_set_log(void (*log)(int severity, const char* message));
void os_event_lib_shutdown(void);

// ---------------------------------------------------------------- descriptors
// 1 when count more descriptors can be opened now (they are opened and
// closed again), else 0: the process is at its descriptor limit. Code that
// cannot fail cleanly once it runs out of descriptors half-way (the event
// library ends the process when an event base cannot get its internal pipe)
// asks first. Windows has no such limit: always 1.
u32 os_descriptors_available(u32 count);

// ---------------------------------------------------------------- broken-pipe signal
// Library work on a host thread that writes to sockets through code that
// cannot ask for "no signal" per write (the event library's writev, the TLS
// library's send) runs between enter and leave: SIGPIPE is blocked on the
// thread meanwhile, and one raised in between is consumed before the
// thread's signal mask is restored, so a peer that resets the connection
// gives a write error, never the signal. A SIGPIPE already pending on entry
// is the host's and is left alone. Windows has no SIGPIPE: both do nothing.
typedef struct os_sigpipe_guard {
    u32 armed;
    u64 saved_mask[16];
} os_sigpipe_guard;
void os_sigpipe_guard_enter(os_sigpipe_guard* guard);
void os_sigpipe_guard_leave(os_sigpipe_guard* guard);

// ---------------------------------------------------------------- wake-up sockets
// A socket handle (SOCKET on Windows, a descriptor elsewhere).
typedef intptr_t os_socket;
#define OS_SOCKET_INVALID ((os_socket)-1)

// A connected pair of stream sockets, both ends non-blocking and not
// inherited by child processes. 0 with pair[0] and pair[1] set, else the
// Winsock error number and both set to OS_SOCKET_INVALID.
u32 os_socket_pair(os_socket pair[2]);
// Sends up to len bytes; never raises SIGPIPE. Bytes sent, or -1 with
// os_socket_last_error telling why.
int os_socket_send(os_socket sock, const void* data, u32 len);
// Receives up to len bytes: the count, 0 once the peer has closed, or -1
// with os_socket_last_error telling why.
int os_socket_recv(os_socket sock, void* buf, u32 len);
void os_socket_close(os_socket sock);  // OS_SOCKET_INVALID: nothing
// Sends small writes at once instead of holding them back until the peer
// acknowledges earlier data (TCP_NODELAY). 0, or the Winsock error number.
u32 os_socket_no_delay(os_socket sock);

// ---------------------------------------------------------------- network-change notifications
// A socket that receives the system's notifications of network changes,
// and an event object selected on it, with Winsock's semantics: the event
// stays signalled until the socket's network events are enumerated (which
// resets it) and can also be signalled by hand. On Windows an IPv4 UDP
// socket with SIO_ADDRESS_LIST_CHANGE and SIO_ROUTING_INTERFACE_CHANGE
// requests; on posix a netlink route socket that listens to the IPv4
// address, IPv4 route and link groups, whose subscription stands for both
// requests.
typedef struct os_net_event os_net_event;

// Network events (the FD_* bits of Winsock).
enum {
    OS_NET_EVENT_READ = 0x1,
    OS_NET_EVENT_WRITE = 0x2,
    OS_NET_EVENT_CLOSE = 0x20,
    OS_NET_EVENT_ROUTING_CHANGE = 0x100,
    OS_NET_EVENT_ADDRESS_CHANGE = 0x200,
};
// Results of os_net_event_wait besides 0 (signalled).
enum {
    OS_NET_WAIT_TIMEOUT = 258,
    OS_NET_WAIT_FAILED = 0xFFFFFFFFu,
};
enum { OS_SOCKET_ERROR_TRY_AGAIN = 11002 };

// The notification socket, non-blocking and not inherited: 0 with *out
// set, else the Winsock error number (*out OS_SOCKET_INVALID).
u32 os_net_notify_socket(os_socket* out);
// A new event object, not signalled: 0 with *out set, else the Winsock
// error number.
u32 os_net_event_create(os_net_event** out);
void os_net_event_close(os_net_event* ev);  // NULL: nothing
// Selects the network events (OS_NET_EVENT_* bits) of the socket onto the
// event. 0, or the Winsock error number.
u32 os_net_event_select(os_socket sock, os_net_event* ev, u32 events);
// Waits until the event is signalled (0) or timeout_ms pass
// (OS_NET_WAIT_TIMEOUT; OS_WAIT_INFINITE waits without a time-out);
// OS_NET_WAIT_FAILED when the wait cannot be made.
u32 os_net_event_wait(os_net_event* ev, u32 timeout_ms);
void os_net_event_signal(os_net_event* ev);
// The network events that occurred on the socket since the last call, in
// *events; resets the event. 0, or the Winsock error number (*events 0).
u32 os_net_event_enum(os_socket sock, os_net_event* ev, u32* events);
// Requests one notification of an address-list change, or of a change of
// the route to 0.0.0.0, signalled through the socket's event ev: the next
// os_net_event_enum reports it as OS_NET_EVENT_ADDRESS_CHANGE or
// OS_NET_EVENT_ROUTING_CHANGE. A request that was taken ends with
// OS_SOCKET_ERROR_WOULD_BLOCK, also while the previous one is still pending
// (it stands for the new one); any other number is the request's error.
// (Windows: an overlapped request that completes on ev, the form that every
// system completes.)
u32 os_net_notify_address_list(os_socket sock, os_net_event* ev);
u32 os_net_notify_routing(os_socket sock, os_net_event* ev);

// ---------------------------------------------------------------- trust store and chain engine
// The kinds of entries of the system's trusted root store.
enum {
    OS_ROOT_ENTRY_CERT = 1,
    OS_ROOT_ENTRY_CRL = 2,
};
// Called once per entry with its DER encoding, which is valid during the
// call only.
typedef void (*os_root_store_fn)(u32 kind, const u8* der, u32 len, void* ctx);
// Enumerates the system's root store ("ROOT" on Windows, the distribution's
// CA bundle elsewhere): every certificate in store order, then every CRL.
// 0 when the store could be opened, else the system's error number; entries
// that cannot be read are skipped.
u32 os_root_store_enum(os_root_store_fn fn, void* ctx);
// Whether the root store is read from the file that the TLS library takes
// as its default file: the one the environment variable env_name names
// when it is set, else default_file (both followed to the file they name).
// 1 when it is the same file, else 0; always 0 where the root store is not
// a file (Windows).
u32 os_root_store_is_default_file(const char* default_file, const char* env_name);

// The system's certificate chain engine as a second opinion on a server's
// chain: ders[0] is the server's own certificate, the others are the
// certificates the server sent with it, offered as intermediates. The chain
// must lead to a root the system trusts and be valid for server
// authentication. 0 when the engine accepts it, non-zero when it rejects it
// or cannot judge it.
u32 os_chain_verify(const u8* const* ders, const u32* lens, u32 count);

// ---------------------------------------------------------------- machine registry (advapi32)
// Values under HKEY_LOCAL_MACHINE, read only. The posix backend reads a
// tree of files instead: one folder per key below a root folder (a setting
// of the library, the registry root), one file per value holding its text
// in UTF-8; '\' in a key name separates folders.
typedef struct os_registry_key os_registry_key;
// Opens HKEY_LOCAL_MACHINE\subkey for querying values (RegOpenKeyExW with
// KEY_QUERY_VALUE). 0 with *key set, else the system's error number (2 for
// a key that does not exist) and *key NULL.
u32 os_registry_open_machine_key(const os_wchar* subkey, os_registry_key** key);
// Reads a value's data into buf of *size bytes (RegQueryValueExW); the type
// is not examined. 0 with *size the bytes stored; 234 when the data does not
// fit; 2 when there is no such value; else the system's error number. On
// posix the file's UTF-8 text is returned as UTF-16 with a NUL.
u32 os_registry_query_value(os_registry_key* key, const os_wchar* name, void* buf, u32* size);
void os_registry_close(os_registry_key* key);  // NULL: nothing

// ---------------------------------------------------------------- named mutex
// A machine-wide mutex that other processes find by its name (CreateMutexA;
// on posix an flock on a lock file named after the mutex in the lock
// folder).
typedef struct os_named_mutex os_named_mutex;
// Opens or creates the mutex, not owned. NULL on failure, os_last_error set.
os_named_mutex* os_named_mutex_open(const char* name);
// 0 once the calling thread owns it; 110 when timeout_ms passed first; any
// other value when the wait failed or the mutex was abandoned.
u32 os_named_mutex_wait(os_named_mutex* mutex, u32 timeout_ms);
void os_named_mutex_release(os_named_mutex* mutex);
void os_named_mutex_close(os_named_mutex* mutex);  // NULL: nothing

// ---------------------------------------------------------------- security packages (SSPI)
// The Windows security support provider interface, as the function table
// that InitSecurityInterfaceA returns, with its own shapes: package
// information, credential and context handles, token buffers, and the
// SECURITY_STATUS codes. The posix backend provides the same table over
// GSSAPI: "Kerberos" is the krb5 mechanism, "Negotiate" SPNEGO and "NTLM"
// the NTLMSSP mechanism; the target name "HTTP/host" becomes the host-based
// service "HTTP@host"; an identity becomes the name user@DOMAIN (Kerberos,
// Negotiate) or DOMAIN\user (NTLM) with its password, and no identity the
// default credentials of the process's user.
enum {
    OS_SEC_E_OK = 0,
    OS_SEC_I_CONTINUE_NEEDED = 0x00090312,
    OS_SEC_I_COMPLETE_NEEDED = 0x00090313,
    OS_SEC_I_COMPLETE_AND_CONTINUE = 0x00090314,
    OS_SEC_E_INSUFFICIENT_MEMORY = 0x80090300u,
    OS_SEC_E_INVALID_HANDLE = 0x80090301u,
    OS_SEC_E_INTERNAL_ERROR = 0x80090304u,
    OS_SEC_E_SECPKG_NOT_FOUND = 0x80090305u,
    OS_SEC_E_INVALID_TOKEN = 0x80090308u,
    OS_SEC_E_LOGON_DENIED = 0x8009030Cu,
    OS_SEC_E_NO_CREDENTIALS = 0x8009030Eu,
    OS_SEC_E_TARGET_UNKNOWN = 0x80090303u,
    OS_SEC_E_BUFFER_TOO_SMALL = 0x80090321u,
};
enum {
    OS_SECPKG_CRED_OUTBOUND = 2,
    OS_ISC_REQ_CONFIDENTIALITY = 0x10,
    OS_SECURITY_NATIVE_DREP = 0x10,
    OS_SECBUFFER_VERSION = 0,
    OS_SECBUFFER_TOKEN = 2,
    OS_SEC_WINNT_AUTH_IDENTITY_ANSI = 1,
};
// CredHandle and CtxtHandle; both words zero is "no handle".
typedef struct os_sec_handle {
    uintptr_t lower;
    uintptr_t upper;
} os_sec_handle;
typedef struct os_sec_buffer {  // SecBuffer
    u32 length;
    u32 type;
    void* data;
} os_sec_buffer;
typedef struct os_sec_buffer_desc {  // SecBufferDesc
    u32 version;
    u32 count;
    os_sec_buffer* buffers;
} os_sec_buffer_desc;
typedef struct os_sec_package_info {  // SecPkgInfoA
    u32 capabilities;
    u16 version;
    u16 rpc_id;
    u32 max_token;
    char* name;
    char* comment;
} os_sec_package_info;
typedef struct os_sec_identity {  // SEC_WINNT_AUTH_IDENTITY_A
    u8* user;
    u32 user_length;
    u8* domain;
    u32 domain_length;
    u8* password;
    u32 password_length;
    u32 flags;
} os_sec_identity;
typedef struct os_sspi_table {
    u32 (*query_package_info)(const char* package, os_sec_package_info** info);
    u32 (*free_context_buffer)(void* buffer);
    u32 (*acquire_credentials)(const char* principal, const char* package, u32 use, void* logon_id,
                               os_sec_identity* identity, void* get_key, void* get_key_arg,
                               os_sec_handle* credentials, i64* expiry);
    u32 (*free_credentials)(os_sec_handle* credentials);
    u32 (*initialize_context)(os_sec_handle* credentials, os_sec_handle* context,
                              const char* target, u32 requirements, u32 reserved1, u32 data_rep,
                              os_sec_buffer_desc* input, u32 reserved2, os_sec_handle* new_context,
                              os_sec_buffer_desc* output, u32* attributes, i64* expiry);
    u32 (*complete_auth_token)(os_sec_handle* context, os_sec_buffer_desc* token);
    u32 (*delete_context)(os_sec_handle* context);
} os_sspi_table;
// The process's table (InitSecurityInterfaceA); the same table every time,
// NULL when the system has none.
const os_sspi_table* os_sspi_table_get(void);

#endif
