// Handing each layer the callbacks of the layers above it: the runtime's
// services (statistics timer, network monitor, configuration events, upload
// manager, the client's close step, the statistics report) and the slots'
// events (the completion of a slot connection, an outage, a threshold's
// configuration event). The only place where the upper folders meet.
#ifndef TARVEX_API_LIBRARY_WIRING_H
#define TARVEX_API_LIBRARY_WIRING_H

// Hands the records down once per process; later calls do nothing. Takes
// global_lock; called before the runtime's first start (tarvex_init).
void library_wiring_install(void);

#endif
