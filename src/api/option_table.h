// The options as one constant table: for every TARVEX_OPT_* identifier its
// scope (whether it needs, allows or refuses a client handle), what setting
// it does and what reading it gives. tarvex_set_optionv and
// tarvex_get_option walk it.
#ifndef TARVEX_API_OPTION_TABLE_H
#define TARVEX_API_OPTION_TABLE_H

#include <stdarg.h>

#include "platform/platform.h"

struct client_ctx;

// Whom an option acts on, checked before its setter or getter runs.
enum option_scope : u8 {
    OPTION_SCOPE_PROCESS,    // the whole process: the handle plays no part
    OPTION_SCOPE_CLIENT,     // one client: 22 without a handle
    OPTION_SCOPE_BOTH,       // the client given, or the process without one
    OPTION_SCOPE_NO_CLIENT,  // the process only: 22 with a handle
};

struct option_row {
    u32 id;    // TARVEX_OPT_*
    u8 scope;  // OPTION_SCOPE_*
    // Reads the option's arguments from *args and sets it: the option's
    // result. NULL: the option cannot be set (22).
    u32 (*set)(client_ctx* client, va_list* args);
    // Writes the option's value through out (not NULL): 0. NULL: the
    // option cannot be read (22).
    u32 (*get)(client_ctx* client, void* out);
};

// The row of an identifier, or NULL when no option has it.
const option_row* option_find(u32 id);

// Whether the scope admits the handle given (client or NULL).
int option_scope_admits(u8 scope, const client_ctx* client);

#endif
