// The library's own names for the records of the public header. The host
// sees them with the tarvex_ prefix; inside the library they are used
// under these names. The client handle's record, struct client_ctx, is the
// request engine's.
#ifndef TARVEX_FOUNDATION_PUBLIC_TYPES_H
#define TARVEX_FOUNDATION_PUBLIC_TYPES_H

#include "tarvex.h"

typedef tarvex_query query;
typedef tarvex_response response;
typedef tarvex_upload_file_desc upload_file_desc;
typedef tarvex_upload_mem_desc upload_mem_desc;
typedef tarvex_upload_event upload_event;

#endif
