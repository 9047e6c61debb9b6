// The client's step that the callback thread runs for a client-close item.
#ifndef TARVEX_ENGINE_CLIENT_CLOSE_STEP_H
#define TARVEX_ENGINE_CLIENT_CLOSE_STEP_H

struct client_ctx;

// Marks the client's destruction as requested and wakes it on the I/O loop.
void client_destroy_request(client_ctx* client);

#endif
