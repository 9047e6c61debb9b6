// The credentials handles of the security packages, acquired once per proxy
// record and shared by every connection through it: a record's user and
// password do not change while it exists, and acquiring anew for every
// connection costs a round to the KDC for Kerberos and leaks in some
// packages (gss-ntlmssp keeps about 7.6 KB per acquisition).
//
// A record holds one reference on each handle it keeps, every handshake
// that uses the handle another; the handle is freed with the last one.
// The record's slots are read and written under the binding's lock.
#ifndef TARVEX_PROXY_PROXY_CREDENTIALS_H
#define TARVEX_PROXY_PROXY_CREDENTIALS_H

#include "platform/platform.h"

struct proxy_auth_binding;
struct proxy_credentials;
struct sspi_cred;

// Frees the record's set (dropping its references); *set becomes NULL.
void proxy_credentials_release(proxy_credentials** set);

// A handle acquired through table, with one reference for the caller;
// NULL without memory (the handle is then freed).
sspi_cred* sspi_cred_new(const os_sspi_table* table, const os_sec_handle* handle);
os_sec_handle* sspi_cred_handle(sspi_cred* cred);
void sspi_cred_unref(sspi_cred* cred);  // NULL: nothing

// The handle the record keeps for the package of the scheme bit, with a
// new reference, or NULL (none kept, or a binding without a set).
sspi_cred* sspi_cred_shared(const proxy_auth_binding* binding, u32 bit);
// Keeps cred in the record for the package when it keeps none yet.
void sspi_cred_share(const proxy_auth_binding* binding, u32 bit, sspi_cred* cred);
// The record stops keeping cred (credentials that the package refused, so
// that the next handshake acquires anew).
void sspi_cred_forget(const proxy_auth_binding* binding, u32 bit, sspi_cred* cred);

#endif
