// The settings file beside the library: one key, "=" and a value per line,
// lines starting with "#" ignored, no sections.
#ifndef TARVEX_CONFIG_SETTINGS_FILE_H
#define TARVEX_CONFIG_SETTINGS_FILE_H

#include "platform/platform.h"

enum { SETTINGS_FILE_MAX = 2097152 };

// What the reader asks of the runtime above it; the runtime hands it down at
// attach. Each is asked with global_lock held (or at attach); without the
// record, or without a member, the answer is 0: no users, no configuration.
struct settings_file_host {
    u32 (*runtime_started)(void);  // 1 while the runtime has users
    u32 (*config_current)(void);   // 1 while a server configuration is current
};
// NULL removes the record.
void settings_file_host_set(const settings_file_host* host);

// Loads the settings file at path (UTF-8) into process_settings, then the
// "client_id" and (while no uuid is known) "uuid" files beside it. 0;
// SETTING_UNCHANGED when the same file with the same last-write time is
// loaded already; 22 for NULL; 12 when the path cannot be converted; the reader's errors, in which
// case nothing changed. The caller holds global_lock, or is at attach.
u32 config_file_set(const char* path);

// config_file_set at attach, under the system's loader lock: the same, but
// the host security service's proxy settings are only noted to be read by
// host_proxy_settings_apply_pending, outside the loader lock.
u32 config_file_load_at_attach(const char* path);
// Applies the host security service's proxy settings when the load at
// attach left them to be read and no server configuration is current yet;
// once. The caller holds global_lock and no lock that the service's wait
// may block (tarvex_init, before it starts anything).
void host_proxy_settings_apply_pending(void);
// They are not applied any more: a proxy setting was made since.
void host_proxy_settings_pending_drop(void);

// 0; 22 for NULL; 7 for a file above 2 MiB; the file layer's errors (10002
// for an empty file).
u32 settings_file_read(const os_wchar* path);

// Applies every recognised line of the text; always 0.
u32 settings_text_parse(const u8* text, u32 length);

// A boolean word: "0", "N", "n", "no", "false" (any case) 0; "1", "Y", "y",
// "yes", "true" 1; anything after the first word ignored. 0, or 22 for any
// other text; out may be NULL.
u32 setting_bool_parse(const char* text, u32* out);

#endif
