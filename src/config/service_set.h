// Service sets: string sets of service names that decide which tier of a
// configuration serves a request path.
#ifndef TARVEX_CONFIG_SERVICE_SET_H
#define TARVEX_CONFIG_SERVICE_SET_H

#include "foundation/hash_table.h"
#include "platform/platform.h"

// 1 when the path is a name of the set, or is "batch/" followed by a name
// of the set; else 0.
u32 service_set_match(hash_table* set, const char* path);
// A fresh set holding a copy of every name of the source; NULL when the
// set cannot be created. A name whose copy fails is left out.
hash_table* service_set_copy(hash_table* source);
// Destroys a set with its names. NULL is ignored.
void service_set_free(hash_table* set);

#endif
