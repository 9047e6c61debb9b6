// The proxy settings that a host security service keeps: found through the
// service's registry entry while its machine-wide mutex is held, read from
// an enciphered file in the service's folder, deciphered with Blowfish in
// ECB mode and parsed.
#ifndef TARVEX_PROXY_HOST_PROXY_SETTINGS_H
#define TARVEX_PROXY_HOST_PROXY_SETTINGS_H

#include "platform/platform.h"

enum {
    HOST_PROXY_KEY_SIZE = 56,     // the proxy settings key, the longest Blowfish key
    HOST_PROXY_FILE_MAX = 4096,   // the largest settings file
    HOST_PROXY_PATH_UNITS = 260,  // the registry value's buffer, in UTF-16 units
};

// The parsed fields, each pointing into the deciphered text, or NULL.
struct host_proxy_fields {
    char* host;
    char* port;
    char* user;
    char* password;
};

// Reads the service's proxy settings with the proxy settings key (56
// bytes). 0 with each output NULL or a new text the caller frees: proxy is
// the host or "host:port"; a password comes only with a user. 0 with all
// three NULL when the file names no host. Otherwise a result code and every
// output NULL. The process-wide Blowfish state is used: one caller at a
// time (the settings load, under global_lock or at attach).
u32 host_proxy_settings_read(const u8* key, char** proxy, char** user, char** password);

// The steps, for the tests.
// The file's path: the service's image path cut where "qaldon" begins,
// followed by "Harvosk.dat"; found while the named mutex is held.
u32 host_proxy_file_path(os_wchar** out);
// Reads the whole file into buffer; *size is the buffer's size in and the
// bytes read out.
u32 host_proxy_file_read(const os_wchar* path, u8* buffer, u32* size);
// Splits the text (up to its first NUL within length) into the fields,
// overwriting the separators with NUL bytes.
void host_proxy_text_parse(char* text, u32 length, host_proxy_fields* fields);

#endif
