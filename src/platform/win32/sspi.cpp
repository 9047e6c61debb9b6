// The security support provider table (secur32): the system's own table,
// as InitSecurityInterfaceA returns it, behind the platform layer's shapes.
#include <stddef.h>

#include "platform/platform.h"
#include "platform/win32/win32.h"

#ifndef SECURITY_WIN32
#  define SECURITY_WIN32
#endif
#include <security.h>
#include <sspi.h>

// The platform shapes are the Windows structures field for field, so the
// buffers and descriptors are handed through as they are.
static_assert(sizeof(os_sec_buffer) == sizeof(SecBuffer), "SecBuffer");
static_assert(offsetof(os_sec_buffer, data) == offsetof(SecBuffer, pvBuffer), "SecBuffer");
static_assert(sizeof(os_sec_buffer_desc) == sizeof(SecBufferDesc), "SecBufferDesc");
static_assert(offsetof(os_sec_buffer_desc, buffers) == offsetof(SecBufferDesc, pBuffers),
              "SecBufferDesc");
static_assert(sizeof(os_sec_package_info) == sizeof(SecPkgInfoA), "SecPkgInfoA");
static_assert(offsetof(os_sec_package_info, max_token) == offsetof(SecPkgInfoA, cbMaxToken),
              "SecPkgInfoA");
static_assert(offsetof(os_sec_package_info, name) == offsetof(SecPkgInfoA, Name), "SecPkgInfoA");
static_assert(sizeof(os_sec_identity) == sizeof(SEC_WINNT_AUTH_IDENTITY_A), "identity");
static_assert(offsetof(os_sec_identity, flags) == offsetof(SEC_WINNT_AUTH_IDENTITY_A, Flags),
              "identity");
static_assert(offsetof(os_sec_identity, password) == offsetof(SEC_WINNT_AUTH_IDENTITY_A, Password),
              "identity");

static PSecurityFunctionTableA system_table(void) {
    // The same table every time; the call itself is cheap.
    return InitSecurityInterfaceA();
}

static SecHandle to_handle(const os_sec_handle* h) {
    SecHandle s;
    s.dwLower = h->lower;
    s.dwUpper = h->upper;
    return s;
}

static void from_handle(os_sec_handle* h, const SecHandle* s) {
    h->lower = s->dwLower;
    h->upper = s->dwUpper;
}

static void store_expiry(i64* expiry, const TimeStamp* t) {
    if (expiry) *expiry = (i64)(((u64)(u32)t->HighPart << 32) | (u32)t->LowPart);
}

static u32 query_package_info(const char* package, os_sec_package_info** info) {
    PSecPkgInfoA out = nullptr;
    SECURITY_STATUS rc = system_table()->QuerySecurityPackageInfoA((SEC_CHAR*)package, &out);
    *info = (os_sec_package_info*)out;
    return (u32)rc;
}

static u32 free_context_buffer(void* buffer) {
    return (u32)system_table()->FreeContextBuffer(buffer);
}

static u32 acquire_credentials(const char* principal, const char* package, u32 use, void* logon_id,
                               os_sec_identity* identity, void* get_key, void* get_key_arg,
                               os_sec_handle* credentials, i64* expiry) {
    CredHandle cred = {};
    TimeStamp ts = {};
    SECURITY_STATUS rc = system_table()->AcquireCredentialsHandleA(
        (SEC_CHAR*)principal, (SEC_CHAR*)package, use, logon_id, identity, (SEC_GET_KEY_FN)get_key,
        get_key_arg, &cred, &ts);
    from_handle(credentials, &cred);
    store_expiry(expiry, &ts);
    return (u32)rc;
}

static u32 free_credentials(os_sec_handle* credentials) {
    CredHandle cred = to_handle(credentials);
    return (u32)system_table()->FreeCredentialsHandle(&cred);
}

static u32 initialize_context(os_sec_handle* credentials, os_sec_handle* context,
                              const char* target, u32 requirements, u32 reserved1, u32 data_rep,
                              os_sec_buffer_desc* input, u32 reserved2, os_sec_handle* new_context,
                              os_sec_buffer_desc* output, u32* attributes, i64* expiry) {
    CredHandle cred = to_handle(credentials);
    CtxtHandle existing = {};
    if (context) existing = to_handle(context);
    CtxtHandle made = {};
    if (new_context) made = to_handle(new_context);
    ULONG attrs = 0;
    TimeStamp ts = {};
    SECURITY_STATUS rc = system_table()->InitializeSecurityContextA(
        &cred, context ? &existing : nullptr, (SEC_CHAR*)target, requirements, reserved1, data_rep,
        (PSecBufferDesc)input, reserved2, new_context ? &made : nullptr, (PSecBufferDesc)output,
        &attrs, &ts);
    if (new_context) from_handle(new_context, &made);
    if (attributes) *attributes = attrs;
    store_expiry(expiry, &ts);
    return (u32)rc;
}

static u32 complete_auth_token(os_sec_handle* context, os_sec_buffer_desc* token) {
    CtxtHandle ctx = to_handle(context);
    return (u32)system_table()->CompleteAuthToken(&ctx, (PSecBufferDesc)token);
}

static u32 delete_context(os_sec_handle* context) {
    CtxtHandle ctx = to_handle(context);
    return (u32)system_table()->DeleteSecurityContext(&ctx);
}

static const os_sspi_table k_table = {
    query_package_info, free_context_buffer, acquire_credentials, free_credentials,
    initialize_context, complete_auth_token, delete_context,
};

const os_sspi_table* os_sspi_table_get(void) { return system_table() ? &k_table : nullptr; }
