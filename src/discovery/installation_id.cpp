// The installation identifier: answer check and storage.
#include "discovery/installation_id.h"

#include <jansson.h>
#include <stdlib.h>
#include <string.h>

#include "config/global_lock.h"
#include "config/settings_block.h"
#include "config/sibling_files.h"
#include "engine/config_install.h"
#include "tarvex.h"

// Accepts an identifier from a JSON answer only if its length and each character pass the check,
// then stores it. The parser hands out a heap copy, which the adopting function takes over and
// places in the shared settings.
static int installation_id_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

u32 installation_id_check(const char* text, size_t length) {
    if (!text || length != INSTALLATION_ID_LENGTH) return TARVEX_EINVAL;
    for (size_t i = 0; i < length; i++)
        if (!installation_id_char(text[i])) return TARVEX_EINVAL;
    return 0;
}

u32 genid_answer_parse(const response* resp, char** out) {
    *out = NULL;
    if (!resp || resp->body_kind != TARVEX_BODY_JSON || !resp->body) return TARVEX_EINVAL;
    if (resp->body_length > INSTALLATION_ID_ANSWER_MAX) return TARVEX_EINVAL;
    json_error_t error;
    json_t* root = json_loadb((const char*)resp->body, resp->body_length, 0, &error);
    if (!root) return TARVEX_EINVAL;
    u32 result = 22;
    json_t* member = json_object_get(root, "uuid");
    // The check gets the string's own length, so strdup copies all 36 characters of an accepted
    // text.
    if (member && json_is_string(member) &&
        installation_id_check(json_string_value(member), json_string_length(member)) == 0) {
        *out = strdup(json_string_value(member));
        if (*out) result = 0;
    }
    // member is a borrowed reference that goes with root, so the copy has to be made before this.
    json_decref(root);
    return result;
}

void installation_id_adopt(char* text) {
    if (!text) return;
    (void)uuid_file_write(text);
    // The file is written before this point, while text is still private: once it is in the
    // settings, another adoption may free it.
    os_lock_enter(global_lock);
    free(process_settings.uuid);
    process_settings.uuid = text;
    os_lock_leave(global_lock);
    config_rebuild();
}
