#include "support/fake_slots.h"

#include <event2/event.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "engine/request.h"
#include "engine/slot_ops.h"
#include "engine/testing.h"
#include "foundation/time_value.h"
#include "runtime/runtime.h"
#include "transport/response.h"
#include "transport/server_slot.h"

namespace {

struct fake_entry {
    slot_conn base;  // first: the engine sees a slot_conn
    struct event* timer;
    fake_plan plan;
    u32 tls;
};

std::mutex lock;
std::condition_variable changed;
std::map<server_slot*, fake_plan> plans;
std::vector<fake_send> sends;
std::vector<u32> recorded;
int outstanding = 0;
u32 abandoned = 0;
bool held = false;     // sends wait while set
bool in_send = false;  // a send is waiting

slot_conn* fake_get(server_slot* slot, u32 tls) {
    if (!slot) return nullptr;
    fake_plan plan;
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = plans.find(slot);
        if (it != plans.end()) plan = it->second;
    }
    if (plan.no_conn) return nullptr;
    fake_entry* e = (fake_entry*)calloc(1, sizeof *e);
    list_init(&e->base.links);
    e->base.slot = slot;
    e->plan = plan;
    e->tls = tls;
    return &e->base;
}

void fake_release(slot_conn* entry) {
    fake_entry* e = (fake_entry*)entry;
    list_del_init(&entry->links);
    bool was_busy = e->timer != nullptr;
    if (e->timer) event_free(e->timer);
    free(e);
    if (was_busy) {
        std::lock_guard<std::mutex> g(lock);
        outstanding--;
        changed.notify_all();
    }
}

void fake_fire(evutil_socket_t, short, void* arg) {
    fake_entry* e = (fake_entry*)arg;
    request* req = e->base.req;
    e->base.req = nullptr;
    u32 code = e->plan.result;
    response* resp = nullptr;
    if (code == 0) {
        resp = response_new();
        resp->body = (uint8_t*)malloc(2);
        memcpy(resp->body, "{}", 2);
        resp->body_length = 2;
        resp->body_kind = TARVEX_BODY_JSON;
    }
    {
        std::lock_guard<std::mutex> g(lock);
        recorded.push_back(code);
    }
    request_complete(req, code, resp);
    fake_release(&e->base);
}

u32 fake_send_fn(slot_conn* entry, request* req) {
    fake_entry* e = (fake_entry*)entry;
    {
        std::unique_lock<std::mutex> g(lock);
        in_send = true;
        changed.notify_all();
        changed.wait(g, [] { return !held; });
        in_send = false;
    }
    if (!e->plan.send_error) {
        entry->req = req;
        e->timer = event_new(io_loop_base, -1, 0, fake_fire, e);
        struct timeval tv = timeval_from_ms(e->plan.delay_ms);
        event_add(e->timer, &tv);
    }
    std::lock_guard<std::mutex> g(lock);
    sends.push_back({entry->slot, e->tls, os_tick(), req->desc.flags});
    if (!e->plan.send_error) outstanding++;
    changed.notify_all();
    return e->plan.send_error;
}

void fake_record(slot_conn*, u32 code, u32) {
    std::lock_guard<std::mutex> g(lock);
    recorded.push_back(code);
    changed.notify_all();
}

void fake_abandon(slot_conn*) {
    std::lock_guard<std::mutex> g(lock);
    abandoned++;
}

const slot_ops fake_ops = {fake_get, fake_send_fn, fake_record, fake_release, fake_abandon};

}  // namespace

void fake_slots_install() {
    {
        std::lock_guard<std::mutex> g(lock);
        plans.clear();
        sends.clear();
        recorded.clear();
        outstanding = 0;
        abandoned = 0;
        held = false;
    }
    slot_ops_test_install(&fake_ops);
}

void fake_slots_uninstall() { slot_ops_test_install(nullptr); }

void fake_slots_plan(server_slot* slot, const fake_plan& plan) {
    std::lock_guard<std::mutex> g(lock);
    plans[slot] = plan;
}

std::vector<fake_send> fake_slots_sends() {
    std::lock_guard<std::mutex> g(lock);
    return sends;
}

int fake_slots_outstanding() {
    std::lock_guard<std::mutex> g(lock);
    return outstanding;
}

std::vector<u32> fake_slots_recorded() {
    std::lock_guard<std::mutex> g(lock);
    return recorded;
}

u32 fake_slots_abandoned() {
    std::lock_guard<std::mutex> g(lock);
    return abandoned;
}

bool fake_slots_wait_sends(size_t count, int timeout_ms) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::milliseconds(timeout_ms),
                            [&] { return sends.size() >= count; });
}

bool fake_slots_wait_idle(int timeout_ms) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::milliseconds(timeout_ms),
                            [&] { return outstanding == 0; });
}

void fake_slots_hold_sends(bool hold) {
    std::lock_guard<std::mutex> g(lock);
    held = hold;
    changed.notify_all();
}

bool fake_slots_wait_in_send(int timeout_ms) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::milliseconds(timeout_ms), [] { return in_send; });
}
