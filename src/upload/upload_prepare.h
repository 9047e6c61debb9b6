// The preparation of an upload on the caller's thread: the metadata check,
// the size and MD5 of the data, the registration's "add" body and the job.
#ifndef TARVEX_UPLOAD_UPLOAD_PREPARE_H
#define TARVEX_UPLOAD_UPLOAD_PREPARE_H

#include "foundation/public_types.h"
#include "platform/platform.h"

struct client_ctx;
struct upload_job;

// Sizes from 4 GiB on are refused: the digest of a blob and the transfer's
// content length are 32-bit counts.
#define UPLOAD_SIZE_LIMIT 0xFFFFFFFFull

// A file upload: 0 with *out; 22 (metadata does not parse, size of 4 GiB or
// more), 12 (path not valid UTF-8, no memory), the failure of reading the
// size, 61 (empty file), the failure of opening the file for hashing,
// 10011 (the file ended before its size while it was hashed).
u32 upload_prepare_file(client_ctx* client, const upload_file_desc* desc, upload_job** out);
// A memory upload: 0 with *out; 22 (metadata, size of 4 GiB or more) or 12.
u32 upload_prepare_mem(client_ctx* client, const upload_mem_desc* desc, upload_job** out);

// The "add" body: {"id":MD5,"method":"add","params":{"service":...,
// "md5":MD5,"file_size":N[,"sig":...][,"metadata":...]}} with the service
// and sig texts as JSON strings and the metadata text inserted as it is.
// 0 with *out (freed with free); 12 without memory; 22 when the body would
// not fit a 32-bit length.
u32 upload_add_body(const char* service, const char* metadata, const char* sig, const char* md5_hex,
                    u64 size, char** out);

#endif
