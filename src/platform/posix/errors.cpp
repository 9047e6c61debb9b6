// The thread's last Windows error, and the translation of errno into
// Windows and Winsock error numbers.
//
// The numbers chosen here are those that the Windows calls standing for
// each operation report, so that callers map errors the same way on both
// systems. An errno without a Windows counterpart becomes a number that no
// caller's table knows (31, a general failure; 10107 for sockets), so that
// the caller's default, which names the failed step, is reported.
#include <errno.h>

#include "platform/platform.h"

static thread_local u32 g_last_error;

u32 os_last_error(void) { return g_last_error; }

void os_set_last_error(u32 error) { g_last_error = error; }

// Sockets on posix are used by the event library and by our own code with
// the plain system calls, which leave errno behind; the Winsock number is
// its translation, read on the thread whose call failed.
u32 os_socket_last_error(void) { return os_errno_to_winsock(errno); }

u32 os_errno_to_windows(int err) {
    switch (err) {
    case 0: return OS_ERROR_SUCCESS;
    case ENOENT: return OS_ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return OS_ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return OS_ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR: return OS_ERROR_ACCESS_DENIED;  // a folder opened as a file
    case EBADF: return OS_ERROR_INVALID_HANDLE;
    case ENOMEM: return OS_ERROR_NOT_ENOUGH_MEMORY;
    case EROFS: return 19;  // ERROR_WRITE_PROTECT
    case EXDEV: return 17;  // ERROR_NOT_SAME_DEVICE
    case ETXTBSY: return OS_ERROR_SHARING_VIOLATION;
    case ENOSYS:
    case EOPNOTSUPP: return OS_ERROR_NOT_SUPPORTED;
    case EEXIST: return OS_ERROR_FILE_EXISTS;
    case EINVAL: return OS_ERROR_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT: return OS_ERROR_DISK_FULL;
    case ENOTEMPTY: return 145;  // ERROR_DIR_NOT_EMPTY
    case EBUSY: return OS_ERROR_BUSY;
    case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
    case EFBIG: return OS_ERROR_FILE_TOO_LARGE;
    case EFAULT: return OS_ERROR_INVALID_ADDRESS;
    case EIO: return 1117;    // ERROR_IO_DEVICE
    case ELOOP: return 1921;  // ERROR_CANT_RESOLVE_FILENAME
    default: return 31;       // ERROR_GEN_FAILURE
    }
}

u32 os_errno_to_winsock(int err) {
    switch (err) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE:
    case ENFILE: return 10024;
#if EAGAIN != EWOULDBLOCK
    case EWOULDBLOCK:
#endif
    case EAGAIN: return 10035;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    // A send on a connection the peer has closed: Windows reports the
    // connection as reset.
    case EPIPE:
    case ECONNRESET: return 10054;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ESHUTDOWN: return 10058;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOMEM: return 10055;  // no buffer space
    default: return 10107;      // WSASYSCALLFAILURE
    }
}
