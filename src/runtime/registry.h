// Registries of host callbacks: the functions that a host registers through
// options to hear of a new server selection or of an outage. A run calls
// every function registered when it began once, in registration order, with
// global_lock released around each call; the called functions and other
// threads may add and remove entries meanwhile. A registry runs at most once
// at a time: a run asked for while one is in progress is made by that run's
// thread right after it, so no entry is ever called twice at once or freed
// while a call of it is in progress.
#ifndef TARVEX_RUNTIME_REGISTRY_H
#define TARVEX_RUNTIME_REGISTRY_H

#include "foundation/list.h"
#include "platform/platform.h"

typedef void (*registry_fn)(void* arg);

enum {
    REGISTRY_ENTRY_DUE = 1,      // marked by the run, until its call has ended
    REGISTRY_ENTRY_REMOVED = 2,  // removed while due: the run frees it
};

struct registry_entry {
    list_link links;  // in registration order; a run moves called entries to the tail
    registry_fn fn;   // at most one entry per fn
    void* arg;
    void* pending_arg;  // an argument that came while the entry was due
    u32 has_pending;    // pending_arg is waiting (NULL is a valid argument)
    u32 flags;          // REGISTRY_ENTRY_*
};

// Guarded by global_lock.
struct registry {
    list_link entries;
    u32 running;  // a run is in progress
    u32 rerun;    // a run was asked for during it
};

void registry_init(registry* reg);
// 0; 22 for a NULL registry or fn; 12 without memory. A registered fn gets
// the new argument instead of a second entry.
u32 registry_add(registry* reg, registry_fn fn, void* arg);
// 0; 22 for a NULL registry or fn; 2 when fn is not registered.
u32 registry_remove(registry* reg, registry_fn fn);
// NULL: nothing. Takes global_lock; the caller must not hold it.
void registry_run(registry* reg);
// Unlinks and frees every entry without taking a lock (library detach).
void registry_free_all(registry* reg);

#endif
