/* The public header must compile as C: this file uses its records, callback
 * types and functions the way a C host would. It is compiled, never run. */
#include "tarvex.h"

/* Callbacks with the signatures the header expects are handed to its query, upload and JSON
   functions, so compiling them checks those declarations as C. header_c_check fills the records
   field by field and gathers the results in rc, while proxy_hint uses result codes as case labels. */
static void on_response(tarvex_response* response, void* arg) {
    (void)arg;
    if (response != NULL && response->part_count == 1 && response->length > 0)
        (void)response->part[0];
    tarvex_free_response(response);
}

static uint32_t on_upload(const tarvex_upload_event* event, void* ctx) {
    (void)ctx;
    return event->stage == TARVEX_UPLOAD_STAGE_FILE_UID ? 1u : 0u;
}

/* The result codes are constant expressions, as numbers would be. */
static const char* proxy_hint(int rc) {
    switch (rc) {
    case TARVEX_E407:
    case TARVEX_EPROXYCRED: return "proxy";
    default: return tarvex_text((uint32_t)rc);
    }
}

static int on_member(const char* key, tarvex_json_value value, void* arg) {
    (void)key;
    (void)arg;
    return tarvex_json_type_of(value) == TARVEX_JSON_NUMBER;
}

int header_c_check(tarvex_client* client);

int header_c_check(tarvex_client* client) {
    /* Static storage keeps the bytes in place after the function returns, which matters because
       the ask below is asynchronous. */
    static const char body[] = "{\"a\":1}";
    static const uint8_t blob[] = {1, 2, 3};
    tarvex_query query = {0};
    tarvex_upload_mem_desc mem = {0};
    tarvex_upload_callback upload_cb = on_upload;
    tarvex_query_callback query_cb = on_response;
    tarvex_json_value root;
    int32_t n = 0;
    int rc;

    query.path = "service/path";
    query.timeout_ms = 1000;
    query.part_count = 1;
    query.part = body;
    /* sizeof counts the terminator: the array is 8 bytes and the JSON text 7, so 7 is passed. */
    query.length = (uint32_t)(sizeof body - 1);
    rc = tarvex_ask_async(client, &query, query_cb, NULL);

    mem.service = "svc";
    mem.data = blob;
    mem.size = sizeof blob;
    /* OR keeps rc nonzero once one call has returned nonzero, though the mix need not be a single
       result code. */
    rc |= tarvex_mem_upload(client, &mem, upload_cb, NULL);
    rc |= tarvex_set_option(client, TARVEX_OPT_UPLOAD_TIMEOUT, 30u);

    root = tarvex_json_alloc(body, sizeof body - 1);
    rc |= tarvex_json_foreach(root, on_member, NULL);
    rc |= tarvex_json_long(tarvex_json_path(root, "a"), &n);
    tarvex_json_free(root);
    (void)tarvex_text(TARVEX_EX509_V_CERT_HAS_EXPIRED);
    (void)proxy_hint(rc);
    return rc | n;
}
