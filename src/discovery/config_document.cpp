// Reading the configuration document.
#include "discovery/config_document.h"

#include <jansson.h>
#include <stdlib.h>
#include <string.h>

#include "config/service_set.h"
#include "discovery/config_keys.h"
#include "discovery/server_name.h"
#include "tarvex.h"

u32 server_list_read(json_t* root, const char* key, u32 tier, const config_document_out* out) {
    json_t* list = json_object_get(root, key);
    if (!list || !json_is_array(list)) return TARVEX_ENOENT;
    size_t count = json_array_size(list);
    for (size_t i = 0; i < count; i++) {
        json_t* item = json_array_get(list, i);
        if (!json_is_string(item)) continue;
        const char* name = json_string_value(item);
        if (server_name_check(name, json_string_length(item)) != 0) continue;
        (void)out->server_add(out->context, name, tier);
    }
    return 0;
}

u32 service_set_read(json_t* root, const char* key, hash_table** holder) {
    json_t* list = json_object_get(root, key);
    if (!list || !json_is_array(list)) return TARVEX_ENOENT;
    hash_table* set = hash_table_create_string(2);
    if (!set) return TARVEX_ENOMEM;
    size_t count = json_array_size(list);
    for (size_t i = 0; i < count; i++) {
        json_t* item = json_array_get(list, i);
        if (!json_is_string(item)) continue;
        const char* name = json_string_value(item);
        if (hash_table_lookup(set, name)) continue;
        char* copy = strdup(name);
        if (!copy) continue;
        // The set's key and value are the same string.
        if (hash_table_insert(set, copy, copy) != 0) free(copy);
    }
    if (set->count == 0) {
        service_set_free(set);
        return 0;
    }
    service_set_free(*holder);
    *holder = set;
    return 0;
}

u32 config_document_parse(const u8* body, size_t length, const config_document_out* out) {
    if (!body || length > CONFIG_DOCUMENT_MAX) return TARVEX_EINVAL;
    json_error_t error;
    json_t* root = json_loadb((const char*)body, length, 0, &error);
    if (!root) return TARVEX_EINVAL;

    u32 fallback = server_list_read(root, "serversDovel", SERVER_TIER_FALLBACK, out);
    u32 result = server_list_read(root, "servers", SERVER_TIER_MAIN, out);
    if (result == 0) {
        config_keys_read(root);
        u32 local = service_set_read(root, "localServices", out->local_services);
        if (local != 2 || fallback != 2)
            (void)service_set_read(root, "remoteServices", out->remote_services);
        else
            (void)service_set_read(root, "onlineServices", out->local_services);
    }
    json_decref(root);
    return result;
}
