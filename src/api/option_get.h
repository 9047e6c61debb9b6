// The values a host may read back with tarvex_get_option: the getters of
// the option table. Each writes through out, which is not NULL, and
// returns 0; the table has checked the option's scope already.
#ifndef TARVEX_API_OPTION_GET_H
#define TARVEX_API_OPTION_GET_H

#include "platform/platform.h"

struct client_ctx;

// TARVEX_OPT_SECURE_CONNECTION: 1 when queries use TLS, else 0.
u32 option_get_secure_connection(client_ctx* client, void* out);
// TARVEX_OPT_UPLOAD_OWNS_DATA: the client's uploads-own-data flag.
u32 option_get_upload_owns_data(client_ctx* client, void* out);
// TARVEX_OPT_UPLOAD_TIMEOUT: the client's upload time budget in seconds.
u32 option_get_upload_timeout(client_ctx* client, void* out);
// TARVEX_OPT_UPLOADS_PENDING: the client's count of unfinished uploads.
u32 option_get_uploads_pending(client_ctx* client, void* out);
// TARVEX_OPT_CONFIG_READY: 0, or 107 while no usable configuration exists.
u32 option_get_config_ready(client_ctx* client, void* out);
// TARVEX_OPT_VERSION: a const char* to the constant version text.
u32 option_get_version(client_ctx* client, void* out);

#endif
