// Building the settings file's path and its sibling paths.
#include "config/settings_path.h"

#include <stdlib.h>
#include <string.h>

#include "config/settings_block.h"
#include "foundation/path.h"
#include "tarvex.h"

u32 settings_path_from_module(char out[SETTINGS_PATH_MAX]) {
    out[0] = 0;
    os_wchar* wide = (os_wchar*)malloc(SETTINGS_PATH_MAX * sizeof(os_wchar));
    if (!wide) return TARVEX_ENOMEM;
    u32 units = os_module_path(wide, SETTINGS_PATH_MAX);
    if (units == 0 || units >= SETTINGS_PATH_MAX) {
        free(wide);
        return TARVEX_EINVAL;
    }
    int bytes = os_wide_to_utf8(wide, -1, out, SETTINGS_PATH_MAX);
    free(wide);
    if (bytes <= 0 || bytes >= SETTINGS_PATH_MAX) {
        out[0] = 0;
        return TARVEX_EINVAL;
    }
    char* ini = NULL;
    u32 result = path_replace_extension(&ini, out, "ini");
    out[0] = 0;
    if (result != 0) return result;
    size_t len = strlen(ini);
    if (len >= SETTINGS_PATH_MAX) {
        free(ini);
        return TARVEX_ENAMETOOLONG;
    }
    memcpy(out, ini, len + 1);
    free(ini);
    return 0;
}

u32 settings_sibling_path(os_wchar** out, const os_wchar* extension) {
    if (!out) return TARVEX_EINVAL;
    *out = NULL;
    if (!extension || !process_settings.file_path) return TARVEX_EINVAL;
    return path_replace_extension_w(out, process_settings.file_path, extension);
}
