// What the runtime's stop and the library's detach do with the server
// configurations.
#ifndef TARVEX_RUNTIME_RUNTIME_CONFIGS_H
#define TARVEX_RUNTIME_RUNTIME_CONFIGS_H

// The stop, global_lock held: closes the slots of every retired
// configuration (closing them for good) and drops the list's references,
// oldest first; then frees the idle connections of the current one, which
// stays installed for the next start.
void runtime_configs_close_for_stop(void);

// Detach: drops the current configuration and every retired one still
// listed (a configuration retired while no runtime ran waits there).
void runtime_configs_release(void);

#endif
