// Test-only hooks of the request engine; never exported.
#ifndef TARVEX_ENGINE_TESTING_H
#define TARVEX_ENGINE_TESTING_H

#include "engine/slot_ops.h"
#include "platform/platform.h"

struct server_config;

// Replaces the slot operations (NULL restores the library's own). Only
// while the runtime is stopped: the I/O loop reads the table unlocked.
void slot_ops_test_install(const slot_ops* ops);

// The delay of retirement timers armed from now on, in ms; 0 restores
// 2 s and 500 us.
void config_install_test_set_retire_delay_ms(u32 ms);
// Called on the I/O loop for each configuration that a run of the
// retirement timer flushes, after its slots were closed and before the
// list's reference is dropped; run counts the timer's runs from 1. NULL
// removes it.
typedef void (*config_flush_observer)(struct server_config* config, u32 run, void* arg);
void config_install_test_set_flush_observer(config_flush_observer observer, void* arg);
// Fires the armed retirement timer now, on the I/O loop. 0, or 22 when
// none is armed.
u32 config_install_test_fire_timer(void);

#endif
