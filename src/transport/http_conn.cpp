// HTTP connections: life cycle, and starting an exchange (socket buffer,
// request text, writes by reference, connect).
#include "transport/http_conn.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/util.h>
#include <stdlib.h>
#include <string.h>

#include "config/server_config.h"
#include "foundation/tick.h"
#include "proxy/proxy_auth.h"
#include "transport/http_conn_events.h"
#include "transport/http_conn_tls.h"
#include "transport/request_writer.h"

u32 http_conn_new(http_conn** out) {
    if (!out) return 22;
    *out = NULL;
    http_conn* c = (http_conn*)calloc(1, sizeof *c);
    if (!c) return 12;
    response_reader_init(&c->reader);
    *out = c;
    return 0;
}

void http_conn_init(http_conn* c, endpoint* ep, server_config* config, u32 flags) {
    c->flags |= flags;
    c->ep = ep;
    server_config_ref(config);
    c->config = config;
    if (config->proxy.addr.addr != IPV4_ADDR_UNRESOLVED) c->flags |= HTTP_CONN_VIA_PROXY;
}

// Unusable bits that appeared since `before` was taken.
static u32 newly_unusable(const http_conn* c, u32 before) {
    return (c->flags & HTTP_CONN_UNUSABLE) & ~before;
}

static u32 http_conn_open_socket(http_conn* c, event_base* base) {
    bufferevent* bev;
    if ((c->flags & HTTP_CONN_TLS) && !(c->flags & HTTP_CONN_VIA_PROXY))
        bev = http_conn_tls_socket_new(c, base);
    else
        bev = bufferevent_socket_new(base, -1, 0);
    if (!bev) return 12;
    c->bev = bev;
    bufferevent_setcb(bev, http_conn_on_read, NULL, http_conn_on_event, c);
    return 0;
}

// The text that opens the exchange: a CONNECT while a TLS tunnel through the
// proxy is not up yet, otherwise the request head; the proxy's header line
// goes only on texts that the proxy reads.
static u32 http_conn_make_text(http_conn* c, refbuf** out) {
    *out = NULL;
    refbuf* header = NULL;
    if (c->flags & HTTP_CONN_ANSWERING_407) {
        if (proxy_auth_state(c->auth) == PROXY_AUTH_FAILED) return 20031;
        u32 rc = proxy_auth_on_407(c->auth, &c->reader.challenges, &header);
        if (rc != 0) {
            if (header) refbuf_unref(header);
            return rc;
        }
    } else if (c->flags & HTTP_CONN_VIA_PROXY) {
        (void)proxy_auth_preemptive(c->auth, &header);
    }

    http_text_input in;
    in.conn_flags = c->flags;
    in.target = c->ep;
    in.request = c->request;
    in.identity = c->config->headers;
    in.identity_length = c->config->headers_len;

    u32 rc;
    const u32 tunnelled = HTTP_CONN_TLS | HTTP_CONN_VIA_PROXY;
    if ((c->flags & tunnelled) == tunnelled && !(c->flags & HTTP_CONN_TUNNEL_UP)) {
        rc = http_connect_build(&in, header, out);
        if (rc == 0) {
            c->flags |= HTTP_CONN_CONNECT_PENDING;
            response_reader_expect_connect(&c->reader);
        }
    } else {
        rc = http_request_build(&in, (c->flags & HTTP_CONN_TUNNEL_UP) ? NULL : header, out);
    }
    if (header) refbuf_unref(header);
    return rc;
}

// Queues the buffer's bytes on the output by reference; the event library
// drops the reference once they are sent.
static u32 http_conn_write(http_conn* c, refbuf* buf) {
    u32 rc = 0;
    u32 before = c->flags & HTTP_CONN_UNUSABLE;
    c->flags |= HTTP_CONN_IN_CALL;
    if (buf->len > 0) {
        refbuf_ref(buf);
        if (evbuffer_add_reference(bufferevent_get_output(c->bev), buf->data, buf->len,
                                   refbuf_evbuffer_cleanup, buf) != 0) {
            refbuf_unref(buf);
            rc = 12;
        }
    }
    c->flags &= ~(u32)HTTP_CONN_IN_CALL;
    if (newly_unusable(c, before)) return 104;
    if (rc != 0) return rc;
    c->start_tick = tick_now();
    return 0;
}

// Writes a port in network order into the socket address.
static void sockaddr_set_port(ipv4_sockaddr* addr, u16 port) {
    u8 bytes[2] = {(u8)(port >> 8), (u8)(port & 0xFF)};
    memcpy(&addr->port, bytes, sizeof bytes);
}

static u32 http_conn_connect(http_conn* c) {
    ipv4_sockaddr addr;
    if (c->flags & HTTP_CONN_VIA_PROXY) {
        addr = c->config->proxy.addr;
    } else {
        addr = c->ep->addr;
        sockaddr_set_port(&addr, (c->flags & HTTP_CONN_TLS) ? c->ep->https_port : c->ep->http_port);
    }
    u32 before = c->flags & HTTP_CONN_UNUSABLE;
    c->flags |= HTTP_CONN_IN_CALL;
    if (c->flags & HTTP_CONN_TLS) http_conn_tls_attach(c);
    int r = bufferevent_socket_connect(c->bev, (struct sockaddr*)&addr, (int)sizeof addr);
    c->flags &= ~(u32)HTTP_CONN_IN_CALL;
    if (r != 0 || newly_unusable(c, before)) return 111;
    // A request goes out as its text and its body (and under TLS as
    // separate records): without this the body waits for the server's
    // delayed acknowledgement of the text.
    evutil_socket_t fd = bufferevent_getfd(c->bev);
    if (fd >= 0) os_socket_no_delay((os_socket)fd);
    c->start_tick = tick_now();
    return 0;
}

u32 http_conn_send(http_conn* c, event_base* base) {
    if (!c || !base || !c->request || !c->ep || !c->config) return 22;
    u32 rc;
    if (!c->bev) {
        rc = http_conn_open_socket(c, base);
        if (rc != 0) return rc;
    }
    if ((c->flags & HTTP_CONN_VIA_PROXY) && !c->auth) {
        proxy_auth_binding binding;
        proxy_record_binding(&c->config->proxy, c->config->lock, &binding);
        c->auth = proxy_auth_new(&binding);
        if (!c->auth) return 12;
    }
    http_conn_refresh_timeouts(c);
    c->flags &= ~(u32)HTTP_CONN_COMPLETE;

    refbuf* text = NULL;
    rc = http_conn_make_text(c, &text);
    if (rc != 0) return rc;
    response_reader_prepare(&c->reader);
    rc = http_conn_write(c, text);
    refbuf_unref(text);

    if (rc == 0 && !(c->flags & HTTP_CONN_CONNECT_PENDING)) {
        // A CONNECT goes alone; the body follows inside the tunnel.
        if (c->flags & HTTP_CONN_STREAMED_BODY)
            bufferevent_setcb(c->bev, http_conn_on_read, http_conn_on_write, http_conn_on_event, c);
        else if (c->request->body)
            rc = http_conn_write(c, c->request->body);
    }
    if (rc == 0) return (c->flags & HTTP_CONN_CONNECTED) ? 0 : http_conn_connect(c);

    if (c->flags & HTTP_CONN_RESEND_PENDING) {
        c->flags &= ~(u32)(HTTP_CONN_RESEND_PENDING | HTTP_CONN_RESET);
        return http_conn_resend(c, 104);
    }
    return rc;
}

// Frees a plain socket buffer and closes its socket. The socket leaves the
// event library's watch before it is closed: a buffer freed inside its own
// callback lives on until the callback returns, and a new socket that got
// the same number meanwhile must not be taken for the old one.
static void plain_release(bufferevent* bev) {
    evutil_socket_t fd = bufferevent_getfd(bev);
    bufferevent_setfd(bev, -1);
    bufferevent_free(bev);
    if (fd >= 0) evutil_closesocket(fd);
}

void http_conn_close(http_conn* c) {
    if (c->bev) {
        bufferevent* bev = c->bev;
        c->bev = NULL;
        bufferevent_setcb(bev, NULL, NULL, NULL, NULL);
        bufferevent_disable(bev, EV_READ | EV_WRITE);
        if (http_conn_tls_active(bev))
            http_conn_tls_release(bev);
        else
            plain_release(bev);
    }
    c->flags &= ~(u32)(HTTP_CONN_CONNECTED | HTTP_CONN_TUNNEL_UP | HTTP_CONN_CONNECT_PENDING);
}

void http_conn_free(http_conn* c) {
    if (!c) return;
    http_conn_close(c);
    response_reader_clear(&c->reader);
    if (c->config) server_config_unref(c->config);
    proxy_auth_free(c->auth);
    free(c);
}

u32 http_conn_elapsed_ms(const http_conn* c) {
    if (!(c->flags & HTTP_CONN_COMPLETE)) return 0;
    return tick_diff(c->end_tick, c->start_tick);
}
