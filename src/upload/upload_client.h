// What the upload client does for the rest of the library.
#ifndef TARVEX_UPLOAD_UPLOAD_CLIENT_H
#define TARVEX_UPLOAD_UPLOAD_CLIENT_H

#include "platform/platform.h"

struct client_ctx;

// The hand-over of tarvex_uninit, after the client was marked closed: the
// client's uploads are cancelled on the upload thread, which then signals
// the client's stop. 0; or the failure of client_stop_signal when it
// signalled the stop itself and could not, so that the caller signals it
// again.
u32 upload_client_closing(client_ctx* client);

#endif
