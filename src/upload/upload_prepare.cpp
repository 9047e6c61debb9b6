// Preparation of file and memory uploads.
#include "upload/upload_prepare.h"

#include <jansson.h>
#include <stdlib.h>
#include <string.h>

#include "foundation/file_io.h"
#include "foundation/md5.h"
#include "foundation/os_error.h"
#include "foundation/text.h"
#include "tarvex.h"
#include "upload/upload_job.h"

// Metadata, when present, is a JSON object or array text.
static u32 metadata_check(const char* metadata) {
    if (!metadata) return 0;
    json_error_t error;
    json_t* doc = json_loads(metadata, 0, &error);
    if (!doc) return TARVEX_EINVAL;
    json_decref(doc);
    return 0;
}

// The bytes of text as the inside of a JSON string: a double quote, a
// backslash and control characters are escaped, every other byte is kept.
// With out NULL only the length is counted.
static u64 json_escape(const char* text, char* out) {
    static const char hex[] = "0123456789abcdef";
    u64 n = 0;
    for (const unsigned char* p = (const unsigned char*)text; *p; p++) {
        char tmp[6];
        u32 len = 0;
        if (*p == '"' || *p == '\\') {
            tmp[0] = '\\';
            tmp[1] = (char)*p;
            len = 2;
        } else if (*p < 0x20) {
            tmp[0] = '\\';
            tmp[1] = 'u';
            tmp[2] = '0';
            tmp[3] = '0';
            tmp[4] = hex[*p >> 4];
            tmp[5] = hex[*p & 0xF];
            len = 6;
        } else {
            tmp[0] = (char)*p;
            len = 1;
        }
        if (out) memcpy(out + n, tmp, len);
        n += len;
    }
    return n;
}

static char* append(char* at, const char* text) {
    size_t n = strlen(text);
    memcpy(at, text, n);
    return at + n;
}

u32 upload_add_body(const char* service, const char* metadata, const char* sig, const char* md5_hex,
                    u64 size, char** out) {
    *out = NULL;
    int has_sig = sig && *sig;
    int has_meta = metadata && *metadata;
    u64 total = json_escape(service, NULL) + 201;
    if (has_sig) total += json_escape(sig, NULL);
    if (has_meta) total += strlen(metadata);
    if (total > 0xFFFFFFFFull) return TARVEX_EINVAL;
    char* body = (char*)malloc((size_t)total);
    if (!body) return TARVEX_ENOMEM;

    char* at = body;
    at = append(at, "{\"id\":\"");
    at = append(at, md5_hex);
    at = append(at, "\",\"method\":\"add\",\"params\":{\"service\":\"");
    at += json_escape(service, at);
    at = append(at, "\",\"md5\":\"");
    at = append(at, md5_hex);
    at = append(at, "\",\"file_size\":");
    char digits[24];
    snprintf(digits, sizeof digits, "%llu", (unsigned long long)size);
    at = append(at, digits);
    if (has_sig) {
        at = append(at, ",\"sig\":\"");
        at += json_escape(sig, at);
        at = append(at, "\"");
    }
    if (has_meta) {
        at = append(at, ",\"metadata\":");
        at = append(at, metadata);
    }
    at = append(at, "}}");
    *at = '\0';
    *out = body;
    return 0;
}

// The MD5 of the file's first size bytes, as read through one open file.
// The file is opened without blocking and must be a regular file; the
// identity of the file read is kept, so that the transfer sends this same
// file and the deletion of an owned file removes nothing else.
static u32 file_md5(upload_job* job, u64 size, char hex[33]) {
    os_file* f = os_file_open_existing(job->path, OS_FILE_READ, UPLOAD_FILE_SHARE);
    if (!f) return os_error_to_code(os_last_error(), TARVEX_ENOENT);
    u8* buf = (u8*)malloc(UPLOAD_CHUNK_SIZE);
    if (!buf) {
        os_file_close(f);
        return TARVEX_ENOMEM;
    }
    u32 rc = 0;
    if (os_file_handle_identity(f, &job->file_identity)) job->flags |= UPLOAD_JOB_HAS_IDENTITY;
    md5_ctx ctx;
    md5_init(&ctx);
    u64 left = size;
    while (left > 0) {
        u32 want = left < UPLOAD_CHUNK_SIZE ? (u32)left : (u32)UPLOAD_CHUNK_SIZE;
        u32 n = 0;
        if (!os_file_read(f, buf, want, &n)) {
            rc = TARVEX_EIO;
            break;
        }
        if (n == 0) break;
        md5_update(&ctx, buf, n);
        left -= n;
    }
    // A file that ends before its size (or fails to read) is not the file
    // that was measured.
    if (rc == 0 && left != 0) rc = TARVEX_EREAD;
    u8 digest[16];
    md5_final(digest, &ctx);
    if (rc == 0) md5_to_hex(digest, hex);
    free(buf);
    os_file_close(f);
    return rc;
}

u32 upload_prepare_file(client_ctx* client, const upload_file_desc* desc, upload_job** out) {
    *out = NULL;
    u32 rc = metadata_check(desc->metadata);
    if (rc != 0) return rc;
    os_wchar* path = file_path_utf8_to_wide(desc->path);
    if (!path) return TARVEX_ENOMEM;
    u64 size = 0;
    rc = file_path_size(path, &size);
    if (rc == 0 && size == 0) rc = TARVEX_ENODATA;
    if (rc == 0 && size > UPLOAD_SIZE_LIMIT) rc = TARVEX_EINVAL;
    if (rc != 0) {
        free(path);
        return rc;
    }
    // The job holds the path and the file's identity while the file is
    // hashed; it is created only now, so that a failure before leaves the
    // client's count alone.
    upload_job* job = upload_job_new(client);
    if (!job) {
        free(path);
        return TARVEX_ENOMEM;
    }
    job->kind = UPLOAD_KIND_FILE;
    job->path = path;
    job->total_size = size;
    char hex[33];
    rc = file_md5(job, size, hex);
    if (rc == 0)
        rc = upload_add_body(desc->service, desc->metadata, desc->sig, hex, size, &job->buffer);
    if (rc != 0) {
        // Nothing of the host's is touched on this path.
        job->flags &= ~(u32)UPLOAD_JOB_OWNS_DATA;
        upload_job_free(job);
        return rc;
    }
    *out = job;
    return 0;
}

u32 upload_prepare_mem(client_ctx* client, const upload_mem_desc* desc, upload_job** out) {
    *out = NULL;
    u32 rc = metadata_check(desc->metadata);
    if (rc != 0) return rc;
    if (desc->size > UPLOAD_SIZE_LIMIT) return TARVEX_EINVAL;
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, desc->data, (u32)desc->size);
    u8 digest[16];
    md5_final(digest, &ctx);
    char hex[33];
    md5_to_hex(digest, hex);
    char* body = NULL;
    rc = upload_add_body(desc->service, desc->metadata, desc->sig, hex, desc->size, &body);
    if (rc != 0) return rc;
    upload_job* job = upload_job_new(client);
    if (!job) {
        free(body);
        return TARVEX_ENOMEM;
    }
    job->kind = UPLOAD_KIND_MEMORY;
    job->data = desc->data;
    job->total_size = desc->size;
    job->buffer = body;
    *out = job;
    return 0;
}
