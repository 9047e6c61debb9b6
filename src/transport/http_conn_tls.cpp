// TLS connections: the TLS socket buffer made directly or over a CONNECT
// tunnel, its release, session keeping and the certificate verdict.
//
// A TLS socket buffer owns its TLS object and its socket (close on free):
// the event library releases both only after it has stopped watching the
// socket, which matters when a buffer is freed inside its own callback.
#include "transport/http_conn_tls.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/bufferevent_struct.h>
#include <event2/event.h>
#include <limits.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "config/server_config.h"
#include "tls/tls_context.h"
#include "tls/tls_session_cache.h"
#include "tls/tls_state.h"
#include "tls/tls_verdict.h"
#include "transport/http_conn.h"
#include "transport/http_conn_events.h"

static SSL* bev_ssl(bufferevent* bev) { return bev ? bufferevent_openssl_get_ssl(bev) : NULL; }

// The names that the certificate must match, and the socket buffer.
static void http_conn_peer_fill(http_conn* c, bufferevent* bev) {
    c->peer.host = (c->ep->host && c->ep->host_length > 0) ? c->ep->host : NULL;
    c->peer.domain = c->config->domain;
    c->peer.bev = bev;
}

// A TLS object for the endpoint's host that reads ahead: one read of the
// socket takes the header and the body of a record, and every record that
// has arrived, instead of two reads per record.
static SSL* http_conn_ssl_new(http_conn* c) {
    SSL* ssl = tls_ssl_new_for_host(c->ep->host_length > 0 ? c->ep->host : NULL, c->config->domain);
    if (ssl) SSL_set_read_ahead(ssl, 1);
    return ssl;
}

// An end of the stream without the peer's close_notify is an end of file,
// like the end of a plain connection. The context already has the TLS
// library report it as a close; this makes the socket buffer take a close
// that still comes as a bare end of the socket the same way. Allowed only
// once the connection is up: before, a refused or dropped connect is the
// failure it is, not an end of file that would be answered by a resend.
static void allow_close_without_notify(bufferevent* bev) {
    bufferevent_openssl_set_allow_dirty_shutdown(bev, 1);
}

bufferevent* http_conn_tls_socket_new(http_conn* c, event_base* base) {
    SSL* ssl = http_conn_ssl_new(c);
    if (!ssl) return NULL;
    bufferevent* bev = bufferevent_openssl_socket_new(base, -1, ssl, BUFFEREVENT_SSL_CONNECTING,
                                                      BEV_OPT_CLOSE_ON_FREE);
    if (!bev) {
        tls_free(ssl);
        return NULL;
    }
    return bev;
}

void http_conn_tls_attach(http_conn* c) {
    SSL* ssl = bev_ssl(c->bev);
    if (!ssl || !c->ep->host || c->ep->host_length == 0) return;
    http_conn_peer_fill(c, c->bev);
    tls_attach_connection(ssl, &c->peer);
}

int http_conn_tls_active(bufferevent* bev) { return bev_ssl(bev) != NULL; }

void http_conn_tls_release(bufferevent* bev) {
    SSL* ssl = bev_ssl(bev);
    if (ssl) {
        tls_shutdown(ssl);
        // The object may outlive its connection until the event library
        // lets go of it.
        tls_attach_connection(ssl, NULL);
    }
    bufferevent_free(bev);
}

void http_conn_tls_connected(http_conn* c) {
    SSL* ssl = bev_ssl(c->bev);
    if (ssl) allow_close_without_notify(c->bev);
    if (ssl && !SSL_session_reused(ssl)) tls_session_save(ssl, c->ep->host);
}

u32 http_conn_start_tls(http_conn* c) {
    SSL* ssl = http_conn_ssl_new(c);
    if (!ssl) return TARVEX_ENOMEM;
    bufferevent* plain = c->bev;
    event_base* base = bufferevent_get_base(plain);
    evutil_socket_t fd = bufferevent_getfd(plain);
    bufferevent* tls = bufferevent_openssl_socket_new(base, fd, ssl, BUFFEREVENT_SSL_CONNECTING,
                                                      BEV_OPT_CLOSE_ON_FREE);
    if (!tls) {
        tls_free(ssl);
        return TARVEX_ENOMEM;
    }
    http_conn_peer_fill(c, tls);
    tls_attach_connection(ssl, &c->peer);

    // The plain buffer lets go of the socket, which stays open for TLS.
    bufferevent_setcb(plain, NULL, NULL, NULL, NULL);
    bufferevent_disable(plain, EV_READ | EV_WRITE);
    bufferevent_setfd(plain, -1);
    bufferevent_free(plain);

    c->bev = tls;
    bufferevent_setcb(tls, http_conn_on_read,
                      (c->flags & HTTP_CONN_STREAMED_BODY) ? http_conn_on_write : NULL,
                      http_conn_on_event, c);
    response_reader_after_connect(&c->reader);
    return 0;
}

int http_conn_tls_can_send_now(bufferevent* bev) {
    SSL* ssl = bev_ssl(bev);
    if (!ssl || bufferevent_getfd(bev) < 0) return 0;
    if (!SSL_is_init_finished(ssl) || SSL_want_write(ssl)) return 0;
    return evbuffer_get_length(bufferevent_get_output(bev)) == 0;
}

u32 http_conn_tls_send_now(bufferevent* bev, const u8* data, size_t len,
                           void (*release)(const void* data, size_t len, void* arg), void* arg) {
    SSL* ssl = bev_ssl(bev);
    size_t sent = 0;
    if (ssl && len <= (size_t)INT_MAX) {
        // Only the count is looked at, not the TLS library's error queue.
        int r = SSL_write(ssl, data, (int)len);
        if (r > 0) {
            sent = (size_t)r;
        } else {
            // A failure is repeated, and reported, by the socket buffer's
            // own write; nothing of it stays behind for other users of the
            // thread.
            ERR_clear_error();
        }
    }
    if (sent == len) {
        release(data, len, arg);
        return 0;
    }
    // Not written, or (with partial writes) not all of it: the rest goes
    // out from the output, whose first stretch it is.
    if (evbuffer_add_reference(bufferevent_get_output(bev), data + sent, len - sent, release, arg) !=
        0) {
        release(data, len, arg);
        return TARVEX_ENOMEM;
    }
    return 0;
}

void http_conn_tls_read_buffered(bufferevent* bev) {
    SSL* ssl = bev_ssl(bev);
    if (ssl && SSL_has_pending(ssl)) event_active(&bev->ev_read, EV_READ, 1);
}

u32 http_conn_verify_code(bufferevent* bev) {
    SSL* ssl = bev_ssl(bev);
    if (!ssl || tls_validation_enabled() != 1) return 0;
    return tls_verify_code(SSL_get_verify_result(ssl));
}
