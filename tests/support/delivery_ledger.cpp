// Posix only, as are the tests that count deliveries.
#include "delivery_ledger.h"

#if !defined(_WIN32)
#  include <chrono>
#  include <string>
#  include <thread>

void count_delivery(tarvex_response* resp, void* arg) {
    Token* t = (Token*)arg;
    t->ledger->status[t->id] = resp ? resp->status : 12u;
    t->ledger->calls[t->id]++;
    t->ledger->delivered++;
    tarvex_free_response(resp);
    delete t;
}

void wait_delivered(Ledger& l, long queued, int limit_s) {
    for (int i = 0; i < limit_s * 100 && l.delivered.load() < queued; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool defined_code(uint32_t code) { return std::string(tarvex_text(code)) != "?"; }

#endif
