// The event library's callbacks of a connection and what they start:
// reading the answer, answering a 407, reopening and resending, and the
// inactivity time-outs.
#ifndef TARVEX_TRANSPORT_HTTP_CONN_EVENTS_H
#define TARVEX_TRANSPORT_HTTP_CONN_EVENTS_H

#include "platform/platform.h"

struct bufferevent;
struct http_conn;

void http_conn_on_event(bufferevent* bev, short events, void* arg);
void http_conn_on_read(bufferevent* bev, void* arg);
// Installed only for streamed bodies: the output has drained.
void http_conn_on_write(bufferevent* bev, void* arg);

// Sets the read and write time-outs to the request's time budget (none for
// a budget of 0 or without a request).
void http_conn_refresh_timeouts(http_conn* conn);

// Closes the socket and sends the request again on a new one, at most three
// times in a row without a 200 answer: 0, the reason when refused, or the
// new send's failure. Any non-zero result leaves the connection failed.
u32 http_conn_resend(http_conn* conn, u32 reason);

#endif
