// What the upload client does for the rest of the library.
#ifndef TARVEX_UPLOAD_UPLOAD_CLIENT_H
#define TARVEX_UPLOAD_UPLOAD_CLIENT_H

struct client_ctx;

// The hand-over of tarvex_uninit, after the client was marked closed: the
// client's uploads are cancelled and then the client's stop is signalled.
void upload_client_closing(client_ctx* client);

#endif
