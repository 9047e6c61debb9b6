// Releasing memory that held a secret.
#include "foundation/secret.h"

#include <stdlib.h>
#include <string.h>

void secret_text_release(char* text) {
    if (!text) return;
    memory_wipe(text, strlen(text));
    free(text);
}

void secret_release(void* data, size_t len) {
    if (!data) return;
    memory_wipe(data, len);
    free(data);
}
