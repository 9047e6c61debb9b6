// Host callback registries.
#include "runtime/registry.h"

#include <stdlib.h>

#include "runtime/runtime.h"
#include "tarvex.h"

// Keeps function and argument pairs in a list guarded by global_lock and calls them with the lock
// released. A run marks the entries present at its start as due, then works from the head and
// moves each called entry to the tail. While an entry is due, adding or removing its function only
// leaves a note in it, a waiting argument or a removal flag, which the run acts on when it next
// holds the lock.
void registry_init(registry* reg) {
    list_init(&reg->entries);
    reg->running = 0;
    reg->rerun = 0;
}

// The entry of fn; global_lock held.
static registry_entry* registry_find(registry* reg, registry_fn fn) {
    for (list_link* l = reg->entries.next; l != &reg->entries; l = l->next) {
        registry_entry* e = list_entry(l, registry_entry, links);
        if (e->fn == fn) return e;
    }
    return NULL;
}

static void entry_take_pending(registry_entry* e) {
    if (!e->has_pending) return;
    e->arg = e->pending_arg;
    e->pending_arg = NULL;
    e->has_pending = 0;
}

u32 registry_add(registry* reg, registry_fn fn, void* arg) {
    if (!reg || !fn) return TARVEX_EINVAL;
    // Allocated before global_lock is taken, so the lock is not held for it; freed unused when fn
    // already has an entry.
    registry_entry* fresh = (registry_entry*)calloc(1, sizeof *fresh);
    if (!fresh) return TARVEX_ENOMEM;
    fresh->fn = fn;
    fresh->arg = arg;
    list_init(&fresh->links);
    os_lock_enter(global_lock);
    registry_entry* e = registry_find(reg, fn);
    if (!e) {
        list_add_tail(&reg->entries, &fresh->links);
        os_lock_leave(global_lock);
        return 0;
    }
    if (e->flags & REGISTRY_ENTRY_DUE) {
        // Its call is due or in progress: the new argument waits for it, and
        // a removal that came before is undone.
        e->pending_arg = arg;
        e->has_pending = 1;
        e->flags &= ~(u32)REGISTRY_ENTRY_REMOVED;
    } else {
        e->arg = arg;
    }
    os_lock_leave(global_lock);
    free(fresh);
    return 0;
}

u32 registry_remove(registry* reg, registry_fn fn) {
    if (!reg || !fn) return TARVEX_EINVAL;
    os_lock_enter(global_lock);
    registry_entry* e = registry_find(reg, fn);
    if (!e) {
        os_lock_leave(global_lock);
        return TARVEX_ENOENT;
    }
    if (e->flags & REGISTRY_ENTRY_DUE) {
        e->flags |= REGISTRY_ENTRY_REMOVED;
        // The run may still hold a pointer to this entry, so it stays linked, and the free below
        // gets NULL and does nothing.
        e = NULL;
    } else {
        list_del_init(&e->links);
    }
    os_lock_leave(global_lock);
    free(e);
    return 0;
}

// One run over the entries; global_lock held, released around each call.
static void registry_run_once(registry* reg) {
    for (list_link* l = reg->entries.next; l != &reg->entries; l = l->next)
        list_entry(l, registry_entry, links)->flags |= REGISTRY_ENTRY_DUE;
    while (!list_empty(&reg->entries)) {
        registry_entry* e = list_entry(reg->entries.next, registry_entry, links);
        // With A and B due and C added during A's call, the list becomes B, C, A; after B's call C
        // is at the head without the mark, which ends the pass.
        if (!(e->flags & REGISTRY_ENTRY_DUE)) break;
        if (e->flags & REGISTRY_ENTRY_REMOVED) {
            list_del_init(&e->links);
            free(e);
            continue;
        }
        // An argument that arrived while earlier entries were being called is used for this call
        // already.
        entry_take_pending(e);
        registry_fn fn = e->fn;
        void* arg = e->arg;
        os_lock_leave(global_lock);
        fn(arg);
        os_lock_enter(global_lock);
        list_del_init(&e->links);
        list_add_tail(&reg->entries, &e->links);
        e->flags &= ~(u32)REGISTRY_ENTRY_DUE;
        // Tested again because fn or another thread may have removed the entry during the call;
        // adding it again clears the flag and keeps the entry.
        if (e->flags & REGISTRY_ENTRY_REMOVED) {
            list_del_init(&e->links);
            free(e);
        } else {
            entry_take_pending(e);
        }
    }
}

void registry_run(registry* reg) {
    if (!reg) return;
    os_lock_enter(global_lock);
    if (reg->running) {
        reg->rerun = 1;
        os_lock_leave(global_lock);
        return;
    }
    reg->running = 1;
    do {
        // Cleared before the pass, so requests made during it, however many, lead to one more
        // pass.
        reg->rerun = 0;
        registry_run_once(reg);
    } while (reg->rerun);
    reg->running = 0;
    os_lock_leave(global_lock);
}

void registry_free_all(registry* reg) {
    if (!reg) return;
    list_link* l;
    while ((l = list_pop_front(&reg->entries)) != NULL) free(list_entry(l, registry_entry, links));
    reg->running = 0;
    reg->rerun = 0;
}
