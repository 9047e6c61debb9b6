// Process-wide setters that only the options use: the TLS default of new
// clients, plain uploads for the whole process, the client identifier, and
// the readiness of the current configuration. Each takes global_lock
// itself; the caller holds no library lock.
#ifndef TARVEX_API_OPTION_SETTERS_H
#define TARVEX_API_OPTION_SETTERS_H

#include "platform/platform.h"

// "UseSecureConnection" = on != 0: the TLS default of clients created later
// and of the configuration passes; existing clients keep their TLS flag.
void settings_secure_set(u32 on);

// Plain uploads allowed (on != 0) or not: the global flag that clients
// created later start with, "UseSecureConnection" to the same truth value,
// and the plain-uploads flag of every existing client (each under its own
// lock, inside global_lock).
void settings_plain_uploads_set(u32 on);

// Replaces the client identifier with a copy of text (NULL removes it) and
// installs a copy of the current configuration whose identity header lines
// carry it. 0; 22 when text is not safe as a header value; 12 when the copy
// cannot be made. *status_before, when given, receives last_config_status
// as it stood right before the change (read under the same lock).
u32 client_id_set(const char* text, u32* status_before);

// 0 when current_config exists and its primary or secondary slot is
// usable, else 107. A client's fixed server plays no part.
u32 config_ready_status(void);

#endif
