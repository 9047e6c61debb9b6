// The hand-over of a closing client to the upload manager.
#include "upload/upload_client.h"

#include "engine/client.h"
#include "upload/upload_manager.h"

u32 upload_client_closing(client_ctx* client) {
    // The manager cancels the client's uploads and then signals its stop on
    // the upload thread; without a manager (or without memory for the
    // command) the stop is signalled here.
    if (upload_manager_cancel_post(client)) return 0;
    return client_stop_signal(client);
}
