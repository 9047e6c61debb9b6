// Allocation failure on demand: the library's calls of malloc, calloc,
// realloc and strdup are wrapped at link time (-Wl,--wrap=...), and the TLS
// and event libraries' own allocations go through hooks of theirs. While
// armed, every allocation is counted, and the n-th one fails.
#ifndef TARVEX_FAULTS_ALLOC_HOOKS_H
#define TARVEX_FAULTS_ALLOC_HOOKS_H

// Counts allocations from now on and fails the fail_at-th (0: none).
void alloc_faults_arm(long fail_at);
// Stops counting; how many allocations were counted since the arming.
long alloc_faults_disarm(void);
// Whether the TLS and the event library's hooks are in place.
int alloc_faults_tls_hooked(void);
int alloc_faults_event_hooked(void);

#endif
