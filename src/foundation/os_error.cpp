// The table from Windows and socket error numbers to result codes.
#include "foundation/os_error.h"

#include "tarvex.h"

struct os_error_row {
    u32 os_error;
    u32 code;
};

// The whole table: an error without a row reports the caller's default.
// Other socket errors with an errno-style twin (connection refused,
// address in use, host down, already connected) deliberately have none.
static const os_error_row kRows[] = {
    {2, TARVEX_ENOENT},       // ERROR_FILE_NOT_FOUND
    {3, TARVEX_ENOENT},       // ERROR_PATH_NOT_FOUND
    {4, TARVEX_EMFILE},       // ERROR_TOO_MANY_OPEN_FILES
    {5, TARVEX_EACCES},       // ERROR_ACCESS_DENIED
    {6, TARVEX_EBADFD},       // ERROR_INVALID_HANDLE
    {8, TARVEX_ENOMEM},       // ERROR_NOT_ENOUGH_MEMORY
    {14, TARVEX_ENOMEM},      // ERROR_OUTOFMEMORY
    {39, TARVEX_ENOSPC},      // ERROR_HANDLE_DISK_FULL
    {50, TARVEX_EOPNOTSUPP},  // ERROR_NOT_SUPPORTED
    {54, TARVEX_EBUSY},       // ERROR_NETWORK_BUSY
    {80, TARVEX_EEXIST},      // ERROR_FILE_EXISTS
    {87, TARVEX_EINVAL},      // ERROR_INVALID_PARAMETER
    {110, TARVEX_EOPEN},      // ERROR_OPEN_FAILED
    {111, TARVEX_EOVERFLOW},  // ERROR_BUFFER_OVERFLOW
    {112, TARVEX_ENOSPC},     // ERROR_DISK_FULL
    {113, TARVEX_EMFILE},     // ERROR_NO_MORE_SEARCH_HANDLES
    {123, TARVEX_EINVAL},     // ERROR_INVALID_NAME
    {148, TARVEX_EBUSY},      // ERROR_PATH_BUSY
    {170, TARVEX_EBUSY},      // ERROR_BUSY
    {183, TARVEX_EEXIST},     // ERROR_ALREADY_EXISTS
    {223, TARVEX_E2BIG},      // ERROR_FILE_TOO_LARGE
    {487, TARVEX_EFAULT},     // ERROR_INVALID_ADDRESS
    {10004, TARVEX_EINTR},      {10014, TARVEX_EFAULT},       {10022, TARVEX_EINVAL},
    {10024, TARVEX_EMFILE},     {10035, TARVEX_EAGAIN},       {10036, TARVEX_EINPROGRESS},
    {10038, TARVEX_ENOTSOCK},   {10039, TARVEX_EDESTADDRREQ}, {10040, TARVEX_EMSGSIZE},
    {10045, TARVEX_EOPNOTSUPP}, {10050, TARVEX_ENETDOWN},     {10051, TARVEX_ENETUNREACH},
    {10052, TARVEX_ENETRESET},  {10053, TARVEX_ECONNABORTED}, {10054, TARVEX_ECONNRESET},
    {10055, TARVEX_ENOBUFS},    {10057, TARVEX_ENOTCONN},     {10058, TARVEX_ESHUTDOWN},
    {10060, TARVEX_ETIMEDOUT},  {10065, TARVEX_EHOSTUNREACH}, {11002, TARVEX_EAGAIN},
};

u32 os_error_to_code(u32 os_error, u32 default_code) {
    for (size_t i = 0; i < sizeof(kRows) / sizeof(kRows[0]); i++) {
        if (kRows[i].os_error == os_error) return kRows[i].code;
    }
    return default_code;
}
