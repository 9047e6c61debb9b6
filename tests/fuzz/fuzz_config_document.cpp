// The configuration document reader.
//
// Each input is a document body. The target reads it and compares what it
// got with a model written here on its own over the same parsed JSON: the
// names of "serversDovel" and then "servers" that are 1 to 255 characters
// of letters, digits, '-' and '.', in array order; the keys and service
// sets only when "servers" is an array; a member of the wrong JSON type as
// absent; the local set from "localServices", else (without
// "serversDovel") from "onlineServices", the remote set from
// "remoteServices" only when either of those two is there; empty sets
// dropped. Reading the same body a second time gives the same.
#include <jansson.h>
#include <stdint.h>
#include <string.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/service_set.h"
#include "discovery/config_document.h"
#include "discovery/config_keys.h"
#include "discovery/testing.h"
#include "fuzz_support.h"

namespace {

typedef std::vector<std::pair<std::string, u32>> name_list;

struct outcome {
    u32 result = 0;
    name_list names;
    u8 present[CONFIG_KEY_COUNT] = {};
    bool has_local = false, has_remote = false;
    std::set<std::string> local, remote;
};

u32 collect(void* context, const char* name, u32 tier) {
    static_cast<name_list*>(context)->emplace_back(name, tier);
    return 0;
}

int collect_set(const void* key, void* value, void* context) {
    (void)value;
    static_cast<std::set<std::string>*>(context)->insert((const char*)key);
    return 0;
}

outcome run_reader(const uint8_t* data, size_t size) {
    outcome o;
    hash_table* local = NULL;
    hash_table* remote = NULL;
    config_document_out out = {collect, &o.names, &local, &remote};
    config_keys_test_reset();
    o.result = config_document_parse(data, size, &out);
    memcpy(o.present, config_key_present, sizeof o.present);
    if (local) {
        o.has_local = true;
        hash_table_foreach(local, collect_set, &o.local);
        FUZZ_CHECK(!o.local.empty() && o.local.size() == local->count);
    }
    if (remote) {
        o.has_remote = true;
        hash_table_foreach(remote, collect_set, &o.remote);
        FUZZ_CHECK(!o.remote.empty() && o.remote.size() == remote->count);
    }
    service_set_free(local);
    service_set_free(remote);
    config_keys_test_reset();
    return o;
}

// ---------------------------------------------------------------- the model

bool name_ok(const std::string& n) {
    if (n.empty() || n.size() > 255) return false;
    for (unsigned char c : n)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.'))
            return false;
    return true;
}

bool model_list(json_t* root, const char* key, u32 tier, name_list& names) {
    json_t* a = json_object_get(root, key);
    if (!json_is_array(a)) return false;
    for (size_t i = 0; i < json_array_size(a); i++) {
        json_t* e = json_array_get(a, i);
        if (!json_is_string(e)) continue;
        std::string n(json_string_value(e), json_string_length(e));
        if (name_ok(n)) names.emplace_back(n, tier);
    }
    return true;
}

// 0 missing or wrong type, 1 an array (its strings into *out).
bool model_set(json_t* root, const char* key, std::set<std::string>* out) {
    json_t* a = json_object_get(root, key);
    if (!json_is_array(a)) return false;
    for (size_t i = 0; i < json_array_size(a); i++) {
        json_t* e = json_array_get(a, i);
        if (json_is_string(e)) out->insert(json_string_value(e));
    }
    return true;
}

outcome model(const uint8_t* data, size_t size) {
    outcome o;
    if (size > CONFIG_DOCUMENT_MAX) {
        o.result = 22;
        return o;
    }
    json_error_t err;
    json_t* root = json_loadb((const char*)data, size, 0, &err);
    if (!root) {
        o.result = 22;
        return o;
    }
    bool dovel = model_list(root, "serversDovel", 1, o.names);
    if (!model_list(root, "servers", 0, o.names)) {
        o.result = 2;
        json_decref(root);
        return o;
    }
    for (u32 i = 0; i < CONFIG_KEY_COUNT; i++) {
        const config_key& k = config_key_table[i];
        json_t* holder = k.parent ? json_object_get(root, k.parent) : root;
        json_t* m = json_is_object(holder) ? json_object_get(holder, k.key) : NULL;
        bool ok = k.type == CONFIG_KEY_STRING    ? json_is_string(m)
                  : k.type == CONFIG_KEY_INTEGER ? json_is_integer(m)
                                                 : json_is_boolean(m);
        o.present[i] = ok ? 1 : 0;
    }
    std::set<std::string> l;
    bool local_there = model_set(root, "localServices", &l);
    if (local_there || dovel) {
        std::set<std::string> r;
        model_set(root, "remoteServices", &r);
        o.has_remote = !r.empty();
        o.remote = r;
    } else {
        model_set(root, "onlineServices", &l);
    }
    o.has_local = !l.empty();
    o.local = l;
    json_decref(root);
    return o;
}

void check_same(const outcome& a, const outcome& b) {
    FUZZ_CHECK(a.result == b.result);
    FUZZ_CHECK(a.names == b.names);
    FUZZ_CHECK(memcmp(a.present, b.present, sizeof a.present) == 0);
    FUZZ_CHECK(a.has_local == b.has_local && a.local == b.local);
    FUZZ_CHECK(a.has_remote == b.has_remote && a.remote == b.remote);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so that a read past its end is seen.
    u8* body = (u8*)malloc(size ? size : 1);
    if (size) memcpy(body, data, size);
    outcome got = run_reader(body, size);
    check_same(model(body, size), got);
    check_same(run_reader(body, size), got);
    free(body);
    return 0;
}
