// The operations of the server slots that the request engine calls: take a
// connection of a class from a slot, bind a request to it and send it,
// record a result in the slot's statistics, give the connection back, and
// mark a busy connection so that it is not reused.
//
// The engine reaches them through one table so that the pooled connections
// can be put in behind it. Every operation runs on the I/O loop.
#ifndef TARVEX_ENGINE_SLOT_OPS_H
#define TARVEX_ENGINE_SLOT_OPS_H

#include "platform/platform.h"

struct request;
struct server_slot;
struct slot_conn;

struct slot_ops {
    // A connection entry of the class (tls 1: TLS, 0: plain), linked
    // nowhere, or NULL when none can be had (NULL slot: NULL).
    slot_conn* (*conn_get)(server_slot* slot, u32 tls);
    // Binds the request to the entry and starts the exchange: 0, after
    // which exactly one completion reaches request_complete, or an error,
    // after which none does.
    u32 (*conn_send)(slot_conn* entry, request* req);
    // Records a result of the entry's class in its slot's statistics.
    void (*stats_record)(slot_conn* entry, u32 code, u32 elapsed_ms);
    // Gives the entry back: unlinks it from whatever list holds it and
    // pools or frees it. A busy entry's exchange is abandoned without a
    // completion.
    void (*conn_release)(slot_conn* entry);
    // Marks the entry's connection as timed out, one of the states that
    // keep a connection from being reused.
    void (*conn_abandon)(slot_conn* entry);
};

// The table in use.
const slot_ops* slot_ops_get(void);

#endif
