// The upload client's hand-over of a closing client. No upload thread runs
// yet, so the client has no upload to cancel: its stop is signalled at once.
#include "upload/upload_client.h"

#include "engine/client.h"

u32 upload_client_closing(client_ctx* client) { return client_stop_signal(client); }
