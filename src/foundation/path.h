// Replacing the extension of a path.
#ifndef TARVEX_FOUNDATION_PATH_H
#define TARVEX_FOUNDATION_PATH_H

#include "platform/platform.h"

// *out = a new string (freed with free): path with its extension replaced by
// extension. The extension is what follows the last "." after the last "/"
// or "\"; a path without one gets "." and the extension appended. 22 for a
// NULL argument or an empty path or extension, 12 without memory; *out is
// NULL on failure.
u32 path_replace_extension(char** out, const char* path, const char* extension);
u32 path_replace_extension_w(os_wchar** out, const os_wchar* path, const os_wchar* extension);

#endif
