// The small files beside the settings file that carry state across
// processes: "client_id" (the client identifier, put there by whoever
// installs the library), "uuid" (the installation identifier the service
// assigned) and "ipv4" (the address of the server last used as primary).
// Their paths are the settings file's path with its extension replaced;
// without a loaded settings file none of them is read, written or deleted.
#ifndef TARVEX_CONFIG_SIBLING_FILES_H
#define TARVEX_CONFIG_SIBLING_FILES_H

#include "platform/platform.h"

enum {
    IDENTIFIER_FILE_MAX = 2048,  // "client_id" and "uuid"
    LAST_IP_FILE_MAX = 20,       // "ipv4", on reading
    LAST_IP_TEXT_MIN = 7,        // "0.0.0.0"
    LAST_IP_TEXT_MAX = 15,       // "255.255.255.255"
};

// Reads "client_id" (always) and "uuid" (only while no uuid is stored)
// into process_settings. A text is used exactly as the file holds it, and
// only when it is safe as a header value; a missing, over-long or unsafe
// file changes nothing. Part of a settings load: global_lock held (or at
// attach), after the new settings file path is stored.
void identifier_files_read(void);

// Replaces the "uuid" file with text (its characters, no NUL, nothing
// after them) in one step. 0; 22 without a stored settings file path or
// for NULL; 12; the codes of the atomic replace.
u32 uuid_file_write(const char* text);

// Whether text is a usable address: four decimal numbers 0 to 255 joined by
// dots and nothing else, neither 0.0.0.0 nor 255.255.255.255. 1 or 0.
int last_ip_text_valid(const char* text);

// Reads the "ipv4" file: 0 with *out a heap copy of the address (freed by
// the caller; out NULL only checks); 22 without a stored settings file
// path or for a text that is not a valid address; 75 for a file above 20
// bytes; the file layer's codes (2: no such file).
u32 last_ip_file_read(char** out);

// Replaces the "ipv4" file with text (without a NUL) in one step. 0; 22
// without a stored settings file path, or for a text that is empty, not 7
// to 15 characters long or not valid; 12; the codes of the atomic replace.
u32 last_ip_file_write(const char* text);

// Deletes the "ipv4" file; nothing without a stored settings file path.
void last_ip_file_delete(void);

#endif
