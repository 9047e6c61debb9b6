// Replacing the extension of a path, in UTF-8 and in UTF-16.
#include "foundation/path.h"

#include <stdlib.h>
#include <string.h>

#include "tarvex.h"

// The same steps for narrow and wide characters: copy the path, find the
// last ".", "/" or "\" and either write the extension after that dot or
// append "." and the extension. A dot in a folder name is never taken for
// an extension.
template <typename C> static u32 replace_extension(C** out, const C* path, const C* extension) {
    if (!out) return TARVEX_EINVAL;
    *out = nullptr;
    if (!path || !extension || !path[0] || !extension[0]) return TARVEX_EINVAL;
    size_t plen = 0, elen = 0;
    while (path[plen]) plen++;
    while (extension[elen]) elen++;
    C* copy = (C*)malloc((plen + elen + 2) * sizeof(C));
    if (!copy) return TARVEX_ENOMEM;
    memcpy(copy, path, plen * sizeof(C));
    size_t at = 0;  // where the extension goes
    int dot = 0;
    for (size_t i = plen; i > 0; i--) {
        C c = copy[i - 1];
        if (c == (C)'.') {
            dot = 1;
            at = i;
            break;
        }
        if (c == (C)'/' || c == (C)'\\') break;
    }
    if (!dot) {
        copy[plen] = (C)'.';
        at = plen + 1;
    }
    memcpy(copy + at, extension, elen * sizeof(C));
    copy[at + elen] = 0;
    *out = copy;
    return 0;
}

u32 path_replace_extension(char** out, const char* path, const char* extension) {
    return replace_extension<char>(out, path, extension);
}

u32 path_replace_extension_w(os_wchar** out, const os_wchar* path, const os_wchar* extension) {
    return replace_extension<os_wchar>(out, path, extension);
}
