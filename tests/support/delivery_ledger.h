// Completions of asynchronous queries counted per query, for tests that
// check every queued query is delivered exactly once with a defined code:
// each query gets a Token naming its slot in a Ledger, and count_delivery
// (the query's callback) records the delivery and frees the token.
#ifndef TARVEX_TEST_DELIVERY_LEDGER_H
#define TARVEX_TEST_DELIVERY_LEDGER_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <vector>

#include "tarvex.h"

struct Ledger {
    explicit Ledger(size_t n) : calls(n), status(n) {
        for (auto& c : calls) c = 0;
        for (auto& s : status) s = 0;
    }
    std::vector<std::atomic<int>> calls;
    std::vector<std::atomic<uint32_t>> status;
    std::atomic<long> delivered{0};
};

// A query's slot in its ledger; allocated with new, freed by count_delivery.
struct Token {
    Ledger* ledger;
    size_t id;
};

// The callback of a counted query (arg is its Token): records the status
// (12 for a delivery without a response), counts the call and frees the
// response and the token.
void count_delivery(tarvex_response* resp, void* arg);

// Waits until `queued` deliveries arrived, at most limit_s seconds.
void wait_delivered(Ledger& l, long queued, int limit_s);

// Whether the library gives the code a meaning.
bool defined_code(uint32_t code);

#endif
