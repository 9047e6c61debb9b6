/*
 * ask: a host program of the tarvex library.
 *
 *     ask HOST:PORT
 *
 * Creates a client, sends its queries to the server HOST:PORT only, asks
 * the service path "/demo/sync" with a blocking call and "/demo/async"
 * with a callback, prints what each answer's JSON says, and closes the
 * client. Every result code is printed with its text.
 *
 * The answers are read as JSON objects of the form
 *     {"answer": "text", "result": {"count": 3}}
 * and either member may be missing.
 */
#include <stdio.h>
#include <string.h>

#include "tarvex.h"
#include "thread_shim.h"

static void print_code(const char* step, uint32_t code) {
    printf("%s: %u %s\n", step, code, tarvex_text(code));
}

/* Prints the members of one answer. */
static void print_answer(const char* label, const tarvex_response* response) {
    if (!response) {
        printf("%s: no response\n", label);
        return;
    }
    char step[64];
    snprintf(step, sizeof step, "%s status", label);
    print_code(step, response->status);
    if (response->status != 0) return;
    if (response->body_kind != TARVEX_BODY_JSON || response->part_count != 1 || !response->part) {
        printf("%s: the answer is not JSON (%u bytes)\n", label, response->body_length);
        return;
    }
    tarvex_json_value root = tarvex_json_alloc((const char*)response->part, response->length);
    if (!root) {
        printf("%s: the answer is no JSON object or array\n", label);
        return;
    }
    const char* text = NULL;
    int rc = tarvex_json_string(tarvex_json_object(root, "answer"), &text);
    if (rc == 0 && text)
        printf("%s answer: %s\n", label, text);
    else
        printf("%s answer: none (%d %s)\n", label, rc, tarvex_text((uint32_t)rc));
    int32_t count = 0;
    rc = tarvex_json_long(tarvex_json_path(root, "result/count"), &count);
    if (rc == 0)
        printf("%s count: %d\n", label, (int)count);
    else
        printf("%s count: none (%d %s)\n", label, rc, tarvex_text((uint32_t)rc));
    tarvex_json_free(root);
}

/* Where the callback leaves the asynchronous answer for the main thread. */
struct async_answer {
    shim_signal signal;
    int done;
    tarvex_response* response;
};

static void async_done(tarvex_response* response, void* arg) {
    struct async_answer* answer = (struct async_answer*)arg;
    shim_lock(&answer->signal);
    answer->response = response;
    answer->done = 1;
    shim_notify(&answer->signal);
    shim_unlock(&answer->signal);
}

static tarvex_query json_query(const char* path, const char* body) {
    tarvex_query query;
    memset(&query, 0, sizeof query);
    query.path = path;
    query.timeout_ms = 10000;
    query.part_count = 1;
    query.part = body;
    query.length = (uint32_t)strlen(body);
    return query;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s HOST:PORT\n", argv[0]);
        return 2;
    }
    const char* version = NULL;
    if (tarvex_get_option(NULL, TARVEX_OPT_VERSION, &version) == 0)
        printf("library: %s\n", version);

    tarvex_client* client = NULL;
    int rc = tarvex_init(&client);
    print_code("init", (uint32_t)rc);
    if (rc != 0) return 1;

    rc = tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, argv[1]);
    print_code("server", (uint32_t)rc);
    int failed = rc != 0;
    int server_set = rc == 0;

    if (server_set) {
        tarvex_query query = json_query("/demo/sync", "{\"question\": \"sync\"}");
        tarvex_response* response = NULL;
        rc = tarvex_ask_json(client, &query, &response);
        print_code("sync ask", (uint32_t)rc);
        if (rc == 0) {
            print_answer("sync", response);
            failed |= response == NULL || response->status != 0;
            tarvex_free_response(response);
        } else {
            failed = 1;
        }
    }

    if (server_set) {
        struct async_answer answer;
        memset(&answer, 0, sizeof answer);
        if (!shim_signal_init(&answer.signal)) {
            fprintf(stderr, "ask: no lock or condition for the callback\n");
            tarvex_uninit(client);
            return 1;
        }
        tarvex_query query = json_query("/demo/async", "{\"question\": \"async\"}");
        rc = tarvex_ask_json_async(client, &query, async_done, &answer);
        print_code("async ask", (uint32_t)rc);
        if (rc == 0) {
            /* The callback runs exactly once for a queued query. */
            shim_lock(&answer.signal);
            while (!answer.done) shim_wait(&answer.signal);
            shim_unlock(&answer.signal);
            print_answer("async", answer.response);
            failed |= answer.response == NULL || answer.response->status != 0;
            tarvex_free_response(answer.response);
        } else {
            failed = 1;
        }
        shim_signal_destroy(&answer.signal);
    }

    tarvex_uninit(client);
    printf("closed\n");
    return failed ? 1 : 0;
}
