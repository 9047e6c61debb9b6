// The process-wide TLS state and its lock.
#ifndef TARVEX_TLS_TLS_STATE_H
#define TARVEX_TLS_TLS_STATE_H

#include "platform/platform.h"

// The TLS lock, made at attach (0, or 12) and deleted at detach after
// tls_cleanup.
u32 tls_lock_create(void);
void tls_lock_delete(void);
// Certificate validation on (1) or off (0); always 0.
u32 tls_validation_set(u32 on);
u32 tls_validation_enabled(void);
// The CA file and CA directory that verification loads (NULL = none), and
// the strong (1) or full (0) cipher list. Each returns 0.
u32 tls_ca_file_set(const char* path);
u32 tls_ca_dir_set(const char* path);
u32 tls_strong_ciphers_set(u32 on);
// Frees the calling thread's TLS error state; the loop threads' last step.
void tls_thread_cleanup(void);
// Detach: frees the TLS context, its settings and the session cache.
void tls_cleanup(void);

#endif
