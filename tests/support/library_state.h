// The library's process state for tests that link the static core: the
// shared library's load hook is not there, so tests attach it themselves.
#ifndef TARVEX_TEST_LIBRARY_STATE_H
#define TARVEX_TEST_LIBRARY_STATE_H

// Runs library_attach once per process; later calls do nothing. Posts of
// configuration events are then only recorded (answered 0) until a test
// calls config_events_test_stop.
void test_library_attach(void);

// Puts the process settings back to their defaults (takes global_lock).
void test_settings_reset(void);

// Drops the global references of the current configuration and of every
// retired one, leaving none installed (takes global_lock).
void test_configs_drop(void);

#endif
