// The registration answer turned into the upload target, and the reading of
// the transfer's answer.
#ifndef TARVEX_UPLOAD_UPLOAD_TARGET_H
#define TARVEX_UPLOAD_UPLOAD_TARGET_H

#include "foundation/public_types.h"
#include "platform/platform.h"

struct upload_job;

// The answer of the "add" call (status 0): 0 with the job's target and
// request target set; 22 (not JSON, an address refused by
// upload_url_apply), 1001 (no "result"."proxy" string: *message_out gets a
// copy of "error"."message" when there is one), 1002, 12.
u32 upload_add_answer_parse(upload_job* job, const response* answer, char** message_out);

// The upload address: 0; 22 (no scheme, a scheme other than http and https,
// user information, no host or one that is neither a dotted IPv4 text nor
// a name of the configuration document's host-name rule, a port outside 1 to 65535, no path); 1002
// (plain address while the client uses TLS and plain uploads are not allowed);
// 12. The fragment is never part of the request target.
u32 upload_url_apply(upload_job* job, const char* url);

// The transfer's answer: for a JSON answer, copies of its "status" and
// "file_uid" strings (each NULL when absent); NULL and NULL otherwise.
void upload_answer_parse(const response* answer, char** status_text, char** file_uid);

#endif
