// The reader of the service's configuration document: the server lists of
// both tiers, the tuning keys (config_keys.h) and the service sets.
//
// The document is outside input: a body above the 64 MiB cap of every body
// is refused before parsing, the JSON parser's own depth limit bounds the
// nesting, and a member of the wrong JSON type counts as absent.
#ifndef TARVEX_DISCOVERY_CONFIG_DOCUMENT_H
#define TARVEX_DISCOVERY_CONFIG_DOCUMENT_H

#include <stddef.h>

#include "foundation/hash_table.h"
#include "platform/platform.h"

struct json_t;

enum {
    CONFIG_DOCUMENT_MAX = 64u * 1024u * 1024u,
    SERVER_TIER_MAIN = 0,      // "servers"
    SERVER_TIER_FALLBACK = 1,  // "serversDovel"
};

// Where the reader puts what it finds.
struct config_document_out {
    // Takes one host name that passed the host-name rules, in document
    // order ("serversDovel" before "servers"); 0, or 12 without memory.
    u32 (*server_add)(void* context, const char* name, u32 tier);
    void* context;
    hash_table** local_services;  // a set read replaces the one held here
    hash_table** remote_services;
};

// Reads a document. 0 when the "servers" array was read (its keys and
// service sets then too); 2 when "servers" is missing or not an array (the
// tier-1 names read before stay); 22 for a body that is not a JSON object
// or array, or is larger than 64 MiB. Names that break the host-name
// rules, and elements that are no strings, are skipped.
u32 config_document_parse(const u8* body, size_t length, const config_document_out* out);

// Reads one server list: 2 when the member is missing or not an array,
// else 0 after handing every usable name to out.
u32 server_list_read(struct json_t* root, const char* key, u32 tier,
                     const config_document_out* out);
// Reads one service set into *holder: 2 when the member is missing or not
// an array; else 0, with a new set of the distinct string elements stored
// in *holder (the earlier one freed), or nothing stored when the array
// gives none.
u32 service_set_read(struct json_t* root, const char* key, hash_table** holder);

#endif
