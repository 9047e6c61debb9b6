// The event library's callbacks of a connection: connected, data, end of
// file, errors and time-outs. They read the answer and report what arrived
// to the driver (http_conn_driver.h), which moves the exchange on; they end
// the exchange with the owner's completion callback.
#ifndef TARVEX_TRANSPORT_HTTP_CONN_EVENTS_H
#define TARVEX_TRANSPORT_HTTP_CONN_EVENTS_H

#include "platform/platform.h"

struct bufferevent;
struct http_conn;

void http_conn_on_event(bufferevent* bev, short events, void* arg);
void http_conn_on_read(bufferevent* bev, void* arg);
// Installed only for streamed bodies: the output has drained.
void http_conn_on_write(bufferevent* bev, void* arg);

// Ends the exchange with the code (no response): the owner's completion
// callback runs. The connection may be gone when this returns.
void http_conn_end(http_conn* conn, u32 code);

// Sets the read and write time-outs to the request's time budget (none for
// a budget of 0 or without a request).
void http_conn_refresh_timeouts(http_conn* conn);

#endif
