// Wiping memory that held a secret before it is released.
#include "foundation/secret.h"

#include <stdlib.h>
#include <string.h>

void secret_wipe(void* data, size_t len) {
    volatile u8* p = (volatile u8*)data;
    for (size_t i = 0; i < len; i++) p[i] = 0;
}

void secret_text_release(char* text) {
    if (!text) return;
    secret_wipe(text, strlen(text));
    free(text);
}

void secret_release(void* data, size_t len) {
    if (!data) return;
    secret_wipe(data, len);
    free(data);
}
