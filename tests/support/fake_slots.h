// A stand-in for the server slots' connections: each slot is given a plan
// (no connection, a failing send, or a completion after a delay with a
// result), and every start is recorded with the test tick.
#ifndef TARVEX_TEST_FAKE_SLOTS_H
#define TARVEX_TEST_FAKE_SLOTS_H

#include <cstddef>
#include <vector>

#include "platform/platform.h"

struct server_slot;
struct request;

struct fake_plan {
    bool no_conn = false;  // conn_get yields none
    u32 send_error = 0;    // conn_send fails with this code
    u32 delay_ms = 0;      // completion after this delay on the I/O loop
    u32 result = 0;        // with this code; 0 carries a JSON body "{}"
};

struct fake_send {
    server_slot* slot;
    u32 tls;
    u32 tick;   // os_tick at the send
    u32 flags;  // the request's flags
};

// Installs the fake operations; only while the runtime is stopped.
void fake_slots_install();
void fake_slots_uninstall();
// The plan of a slot (slots without one complete at once with 0).
void fake_slots_plan(server_slot* slot, const fake_plan& plan);

std::vector<fake_send> fake_slots_sends();
// Sends whose exchange has neither completed nor been abandoned.
int fake_slots_outstanding();
// Codes recorded in the statistics, in order.
std::vector<u32> fake_slots_recorded();
u32 fake_slots_abandoned();

// Wait up to timeout_ms until at least count sends were made, or until no
// exchange is outstanding; true when that happened.
bool fake_slots_wait_sends(size_t count, int timeout_ms = 10000);
bool fake_slots_wait_idle(int timeout_ms = 10000);

// While held, every send waits on the I/O loop until the hold is lifted.
void fake_slots_hold_sends(bool hold);
// Waits until a send is waiting in the hold.
bool fake_slots_wait_in_send(int timeout_ms = 10000);

#endif
