/*
 * tls_upload: a host program of the tarvex library that takes its servers
 * from a settings file.
 *
 *     tls_upload SETTINGS_FILE CA_FILE FILE
 *
 * Trusts the certificates of CA_FILE (option 17) and loads SETTINGS_FILE
 * (option 11), both before the first client, so that the client's
 * configuration pass uses them. A settings file for a static list of
 * servers reached over TLS:
 *
 *     AutoConfigServer = 0
 *     Servers = 127.0.0.1
 *     UseSecureConnection = 1
 *
 * (TLS goes to port 443 of each server.) Then the program waits until the
 * pass has chosen a server (option 31), asks "/demo/parts" with a query of
 * two parts and prints the answer part by part, uploads FILE to the
 * service "demo" with a synchronous upload and prints each stage event,
 * and closes the client. Every result code is printed with its text.
 */
#include <stdio.h>
#include <string.h>

#include "tarvex.h"

#if defined(_WIN32)
#  include <windows.h>
static void pause_ms(unsigned ms) { Sleep(ms); }
#else
#  include <threads.h>
#  include <time.h>
static void pause_ms(unsigned ms) {
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (long)(ms % 1000) * 1000000L;
    thrd_sleep(&t, NULL);
}
#endif

static void print_code(const char* step, uint32_t code) {
    printf("%s: %u %s\n", step, code, tarvex_text(code));
}

/* 0 once a configuration pass has chosen a usable server, else the last
 * answer of option 31 (107) after about timeout_ms. */
static uint32_t wait_for_servers(unsigned timeout_ms) {
    uint32_t ready = TARVEX_ENOTCONN;
    for (unsigned waited = 0; waited <= timeout_ms; waited += 50) {
        if (tarvex_get_option(NULL, TARVEX_OPT_CONFIG_READY, &ready) != 0) return TARVEX_EINVAL;
        if (ready == 0) return 0;
        pause_ms(50);
    }
    return ready;
}

static const char* stage_name(uint32_t stage) {
    switch (stage) {
    case TARVEX_UPLOAD_STAGE_REGISTERED: return "registered";
    case TARVEX_UPLOAD_STAGE_TRANSFER: return "transfer";
    case TARVEX_UPLOAD_STAGE_CHUNK: return "chunk";
    case TARVEX_UPLOAD_STAGE_DONE: return "done";
    case TARVEX_UPLOAD_STAGE_FILE_UID: return "file id";
    default: return "?";
    }
}

/* Prints each stage event; returning 0 lets the upload go on. */
static uint32_t upload_event(const tarvex_upload_event* event, void* ctx) {
    (void)ctx;
    printf("upload event: %s, %llu bytes sent, status %u %s%s%s\n", stage_name(event->stage),
           (unsigned long long)event->value, event->status, tarvex_text(event->status),
           event->text ? ", text: " : "", event->text ? event->text : "");
    return 0;
}

/* Asks with two parts; the answer comes back cut into its parts. */
static int ask_parts(tarvex_client* client) {
    static const char first[] = "first";
    static const char second[] = "second";
    const void* parts[2] = {first, second};
    uint32_t lengths[2] = {(uint32_t)strlen(first), (uint32_t)strlen(second)};
    tarvex_query query;
    memset(&query, 0, sizeof query);
    query.path = "/demo/parts";
    query.timeout_ms = 10000;
    query.part_count = 2;
    query.parts = parts;
    query.lengths = lengths;

    tarvex_response* response = NULL;
    int rc = tarvex_ask_bin(client, &query, &response);
    print_code("parts ask", (uint32_t)rc);
    if (rc != 0) return 1;
    printf("parts: %u\n", response->part_count);
    for (uint32_t i = 0; i < response->part_count; i++) {
        /* One part is held in place, two or more in arrays. */
        const uint8_t* part = response->part_count == 1 ? response->part : response->parts[i];
        uint32_t length = response->part_count == 1 ? response->length : response->lengths[i];
        printf("part %u: %.*s\n", i + 1, (int)length, part ? (const char*)part : "");
    }
    tarvex_free_response(response);
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s SETTINGS_FILE CA_FILE FILE\n", argv[0]);
        return 2;
    }
    int rc = tarvex_set_option(NULL, TARVEX_OPT_CA_FILE, argv[2]);
    print_code("trusted certificates", (uint32_t)rc);
    if (rc != 0) return 1;
    rc = tarvex_set_option(NULL, TARVEX_OPT_CONFIG_FILE, argv[1]);
    print_code("settings", (uint32_t)rc);
    if (rc != 0) return 1;

    tarvex_client* client = NULL;
    rc = tarvex_init(&client);
    print_code("init", (uint32_t)rc);
    if (rc != 0) return 1;

    uint32_t ready = wait_for_servers(30000);
    print_code("servers", ready);
    int failed = ready != 0;

    if (!failed) failed = ask_parts(client);

    if (!failed) {
        tarvex_upload_file_desc file;
        memset(&file, 0, sizeof file);
        file.service = "demo";
        file.path = argv[3];
        rc = tarvex_file_upload(client, &file, upload_event, NULL);
        print_code("upload", (uint32_t)rc);
        failed = rc != 0;
    }

    tarvex_uninit(client);
    printf("closed\n");
    return failed ? 1 : 0;
}
