// Waiting in tests for something that another thread, a loop or a peer
// makes true: eventually() asks a predicate again and again, with a short
// sleep between two asks, until it holds or its time budget has passed.
#ifndef TARVEX_TEST_EVENTUALLY_H
#define TARVEX_TEST_EVENTUALLY_H

#include <chrono>
#include <thread>

// The budget of a wait that has no limit of its own: it lasts until the
// predicate holds (the test's own time limit still ends a hang).
constexpr std::chrono::milliseconds no_budget = std::chrono::milliseconds::max();

// Asks pred until it returns true or budget has passed, sleeping step
// between two asks; whether it held. The predicate may do work of its own
// (run a loop once, send a request). The budget is counted in the sleeps
// between the asks, so that neither a slow predicate nor a late wake-up
// shortens it: a wait that fails has lasted at least budget, and the
// predicate is asked once more after the last sleep.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds budget,
                std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
    for (std::chrono::milliseconds slept(0);; slept += step) {
        if (pred()) return true;
        if (budget != no_budget && slept >= budget) return false;
        std::this_thread::sleep_for(step);
    }
}

#endif
