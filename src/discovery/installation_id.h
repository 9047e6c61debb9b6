// The installation identifier that the service assigns: the check of its
// answer and the identifier's storage in the settings and the "uuid" file.
#ifndef TARVEX_DISCOVERY_INSTALLATION_ID_H
#define TARVEX_DISCOVERY_INSTALLATION_ID_H

#include <stddef.h>

#include "foundation/public_types.h"
#include "platform/platform.h"

enum {
    INSTALLATION_ID_LENGTH = 36,
    INSTALLATION_ID_ANSWER_MAX = 64u * 1024u * 1024u,
};

// 0 when the text is exactly 36 characters of '0'-'9', 'A'-'Z', 'a'-'z'
// and '-', else 22. Nothing else may stand in the identity header line: no
// blank, no control byte, no folded line.
u32 installation_id_check(const char* text, size_t length);

// Takes the identifier from an answer of the identifier request: a JSON
// body (by its content type) that parses as an object whose member "uuid"
// is a string that passes installation_id_check. 0 with *out a heap copy
// (freed by the caller); else 22 and *out NULL.
u32 genid_answer_parse(const response* resp, char** out);

// Makes text (owned from now on) the installation identifier: writes the
// "uuid" file when a settings file is loaded (its result is not used),
// replaces the identifier in the settings under global_lock, and installs
// a copy of the current configuration whose identity lines carry it.
void installation_id_adopt(char* text);

#endif
