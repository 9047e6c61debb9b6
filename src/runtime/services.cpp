// The record of the upper folders' services that the runtime was handed.
#include "runtime/services.h"

static const runtime_services* services;

void runtime_services_set(const runtime_services* s) { services = s; }

const runtime_services* runtime_services_get(void) { return services; }
