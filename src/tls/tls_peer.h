// What the certificate verification needs to know about the connection
// that owns a TLS object. The connection embeds it and fills it before it
// attaches it to its TLS object.
#ifndef TARVEX_TLS_TLS_PEER_H
#define TARVEX_TLS_TLS_PEER_H

struct bufferevent;

struct tls_peer {
    const char* host;         // the endpoint's host name, or NULL
    const char* domain;       // the configuration's certificate domain name, or NULL
    struct bufferevent* bev;  // the connection's socket buffer, or NULL
};

#endif
