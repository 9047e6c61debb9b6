// The security support provider table over GSSAPI: "Kerberos" is the krb5
// mechanism, "Negotiate" SPNEGO and "NTLM" the NTLMSSP mechanism (MIT krb5's
// mechanism glue with gss-ntlmssp). The shapes and status codes are those of
// the Windows table, so the library above runs the same handshake on both
// systems.
#include <ctype.h>
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/platform.h"

namespace {

gss_OID_desc k_mech_krb5 = {9, (void*)"\x2a\x86\x48\x86\xf7\x12\x01\x02\x02"};
gss_OID_desc k_mech_spnego = {6, (void*)"\x2b\x06\x01\x05\x05\x02"};
gss_OID_desc k_mech_ntlmssp = {10, (void*)"\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a"};

enum { NAME_KERBEROS_STYLE = 0, NAME_NTLM_STYLE = 1 };

struct package {
    const char* name;
    gss_OID mech;
    u32 max_token;  // the sizes the Windows packages report
    int name_style;
};

const package k_packages[] = {
    {"Negotiate", &k_mech_spnego, 48256, NAME_KERBEROS_STYLE},
    {"Kerberos", &k_mech_krb5, 48000, NAME_KERBEROS_STYLE},
    {"NTLM", &k_mech_ntlmssp, 2888, NAME_NTLM_STYLE},
};

// What a credentials handle and a context handle point at.
struct credentials {
    gss_cred_id_t cred;
    const package* pkg;
};
struct context {
    gss_ctx_id_t ctx;
    gss_name_t target;
};

const package* package_find(const char* name) {
    if (!name) return nullptr;
    for (const package& p : k_packages)
        if (strcasecmp(p.name, name) == 0) return &p;
    return nullptr;
}

int mech_available(gss_OID mech) {
    OM_uint32 minor = 0;
    gss_OID_set mechs = GSS_C_NO_OID_SET;
    if (gss_indicate_mechs(&minor, &mechs) != GSS_S_COMPLETE) return 0;
    int present = 0;
    (void)gss_test_oid_set_member(&minor, mech, mechs, &present);
    (void)gss_release_oid_set(&minor, &mechs);
    return present;
}

void wipe(void* data, size_t len) {
    volatile u8* p = (volatile u8*)data;
    for (size_t i = 0; i < len; i++) p[i] = 0;
}

u32 query_package_info(const char* name, os_sec_package_info** info) {
    *info = nullptr;
    const package* pkg = package_find(name);
    if (!pkg || !mech_available(pkg->mech)) return OS_SEC_E_SECPKG_NOT_FOUND;
    size_t name_len = strlen(pkg->name);
    os_sec_package_info* out = (os_sec_package_info*)malloc(sizeof *out + name_len + 2);
    if (!out) return OS_SEC_E_INSUFFICIENT_MEMORY;
    char* texts = (char*)(out + 1);
    memcpy(texts, pkg->name, name_len + 1);
    texts[name_len + 1] = 0;
    out->capabilities = 0;
    out->version = 1;
    out->rpc_id = 0;
    out->max_token = pkg->max_token;
    out->name = texts;
    out->comment = texts + name_len + 1;
    *info = out;
    return OS_SEC_E_OK;
}

u32 free_context_buffer(void* buffer) {
    free(buffer);
    return OS_SEC_E_OK;
}

// The GSSAPI name of an identity: user@DOMAIN (the realm in capitals) for
// Kerberos and Negotiate, DOMAIN\user for NTLM, the user alone without a
// domain. NULL without memory.
char* identity_name(const os_sec_identity* id, int style) {
    size_t ul = id->user_length, dl = id->domain ? id->domain_length : 0;
    char* name = (char*)malloc(ul + dl + 2);
    if (!name) return nullptr;
    if (dl == 0) {
        memcpy(name, id->user, ul);
        name[ul] = 0;
    } else if (style == NAME_NTLM_STYLE) {
        memcpy(name, id->domain, dl);
        name[dl] = '\\';
        memcpy(name + dl + 1, id->user, ul);
        name[dl + 1 + ul] = 0;
    } else {
        memcpy(name, id->user, ul);
        name[ul] = '@';
        for (size_t i = 0; i < dl; i++)
            name[ul + 1 + i] = (char)toupper((unsigned char)id->domain[i]);
        name[ul + 1 + dl] = 0;
    }
    return name;
}

u32 acquire_credentials(const char* principal, const char* package_name, u32 use, void* logon_id,
                        os_sec_identity* identity, void* get_key, void* get_key_arg,
                        os_sec_handle* handle, i64* expiry) {
    (void)principal;
    (void)logon_id;
    (void)get_key;
    (void)get_key_arg;
    if (expiry) *expiry = 0;
    if (!handle) return OS_SEC_E_INVALID_HANDLE;
    handle->lower = handle->upper = 0;
    if (use != OS_SECPKG_CRED_OUTBOUND) return OS_SEC_E_NO_CREDENTIALS;
    const package* pkg = package_find(package_name);
    if (!pkg) return OS_SEC_E_SECPKG_NOT_FOUND;
    if (identity && (identity->flags != OS_SEC_WINNT_AUTH_IDENTITY_ANSI || !identity->user))
        return OS_SEC_E_NO_CREDENTIALS;

    OM_uint32 minor = 0, major;
    gss_OID_set_desc mechs = {1, pkg->mech};
    gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
    if (identity) {
        char* text = identity_name(identity, pkg->name_style);
        if (!text) return OS_SEC_E_INSUFFICIENT_MEMORY;
        gss_buffer_desc name_buf = {strlen(text), text};
        gss_name_t name = GSS_C_NO_NAME;
        major = gss_import_name(&minor, &name_buf, GSS_C_NT_USER_NAME, &name);
        free(text);
        if (major != GSS_S_COMPLETE) return OS_SEC_E_NO_CREDENTIALS;
        gss_buffer_desc password = {identity->password ? identity->password_length : 0,
                                    identity->password ? (void*)identity->password : (void*)""};
        major = gss_acquire_cred_with_password(&minor, name, &password, GSS_C_INDEFINITE, &mechs,
                                               GSS_C_INITIATE, &cred, nullptr, nullptr);
        (void)gss_release_name(&minor, &name);
    } else {
        major = gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE,
                                 &cred, nullptr, nullptr);
    }
    if (major != GSS_S_COMPLETE) return OS_SEC_E_NO_CREDENTIALS;
    credentials* c = (credentials*)malloc(sizeof *c);
    if (!c) {
        (void)gss_release_cred(&minor, &cred);
        return OS_SEC_E_INSUFFICIENT_MEMORY;
    }
    c->cred = cred;
    c->pkg = pkg;
    handle->lower = (uintptr_t)c;
    handle->upper = 1;
    return OS_SEC_E_OK;
}

u32 free_credentials(os_sec_handle* handle) {
    if (!handle || !handle->lower) return OS_SEC_E_INVALID_HANDLE;
    credentials* c = (credentials*)handle->lower;
    OM_uint32 minor = 0;
    (void)gss_release_cred(&minor, &c->cred);
    free(c);
    handle->lower = handle->upper = 0;
    return OS_SEC_E_OK;
}

void context_release(context* x) {
    OM_uint32 minor = 0;
    if (x->ctx != GSS_C_NO_CONTEXT) (void)gss_delete_sec_context(&minor, &x->ctx, GSS_C_NO_BUFFER);
    if (x->target != GSS_C_NO_NAME) (void)gss_release_name(&minor, &x->target);
    free(x);
}

// "HTTP/host" (the Windows form of a service name) as the host-based
// service "HTTP@host".
u32 target_import(const char* target, gss_name_t* out) {
    if (!target || !*target) return OS_SEC_E_TARGET_UNKNOWN;
    size_t len = strlen(target);
    char* text = (char*)malloc(len + 1);
    if (!text) return OS_SEC_E_INSUFFICIENT_MEMORY;
    memcpy(text, target, len + 1);
    char* slash = strchr(text, '/');
    if (slash) *slash = '@';
    gss_buffer_desc buf = {len, text};
    OM_uint32 minor = 0;
    OM_uint32 major = gss_import_name(&minor, &buf, GSS_C_NT_HOSTBASED_SERVICE, out);
    free(text);
    return major == GSS_S_COMPLETE ? OS_SEC_E_OK : OS_SEC_E_TARGET_UNKNOWN;
}

os_sec_buffer* token_buffer(os_sec_buffer_desc* desc) {
    if (!desc || !desc->buffers) return nullptr;
    for (u32 i = 0; i < desc->count; i++)
        if ((desc->buffers[i].type & 0xFFFF) == OS_SECBUFFER_TOKEN) return &desc->buffers[i];
    return nullptr;
}

u32 failure_status(OM_uint32 major) {
    switch (GSS_ROUTINE_ERROR(major)) {
    case GSS_S_DEFECTIVE_TOKEN:
    case GSS_S_BAD_SIG:
    case GSS_S_DUPLICATE_TOKEN:
    case GSS_S_OLD_TOKEN: return OS_SEC_E_INVALID_TOKEN;
    case GSS_S_NO_CRED:
    case GSS_S_CREDENTIALS_EXPIRED:
    case GSS_S_DEFECTIVE_CREDENTIAL: return OS_SEC_E_NO_CREDENTIALS;
    case GSS_S_BAD_NAME:
    case GSS_S_BAD_NAMETYPE: return OS_SEC_E_TARGET_UNKNOWN;
    case GSS_S_NO_CONTEXT: return OS_SEC_E_INVALID_HANDLE;
    default: return OS_SEC_E_LOGON_DENIED;
    }
}

u32 initialize_context(os_sec_handle* cred_handle, os_sec_handle* ctx_handle, const char* target,
                       u32 requirements, u32 reserved1, u32 data_rep, os_sec_buffer_desc* input,
                       u32 reserved2, os_sec_handle* new_handle, os_sec_buffer_desc* output,
                       u32* attributes, i64* expiry) {
    (void)reserved1;
    (void)data_rep;
    (void)reserved2;
    if (attributes) *attributes = 0;
    if (expiry) *expiry = 0;
    if (!cred_handle || !cred_handle->lower || !new_handle) return OS_SEC_E_INVALID_HANDLE;
    credentials* c = (credentials*)cred_handle->lower;
    os_sec_buffer* out = token_buffer(output);
    if (!out || !out->data) return OS_SEC_E_INVALID_TOKEN;

    context* x;
    int fresh = 0;
    if (ctx_handle && ctx_handle->lower) {
        x = (context*)ctx_handle->lower;
    } else {
        x = (context*)calloc(1, sizeof *x);
        if (!x) return OS_SEC_E_INSUFFICIENT_MEMORY;
        x->ctx = GSS_C_NO_CONTEXT;
        x->target = GSS_C_NO_NAME;
        u32 r = target_import(target, &x->target);
        if (r != OS_SEC_E_OK) {
            free(x);
            return r;
        }
        fresh = 1;
    }

    gss_buffer_desc in_token = GSS_C_EMPTY_BUFFER;
    os_sec_buffer* in = token_buffer(input);
    if (in && in->length && in->data) {
        in_token.length = in->length;
        in_token.value = in->data;
    }
    OM_uint32 flags = (requirements & OS_ISC_REQ_CONFIDENTIALITY) ? GSS_C_CONF_FLAG : 0;
    OM_uint32 minor = 0, ret_flags = 0;
    gss_buffer_desc out_token = GSS_C_EMPTY_BUFFER;
    OM_uint32 major = gss_init_sec_context(&minor, c->cred, &x->ctx, x->target, c->pkg->mech, flags,
                                           0, GSS_C_NO_CHANNEL_BINDINGS, &in_token, nullptr,
                                           &out_token, &ret_flags, nullptr);
    u32 status;
    if (GSS_ERROR(major)) {
        status = failure_status(major);
        out->length = 0;
    } else if (out_token.length > out->length) {
        status = OS_SEC_E_BUFFER_TOO_SMALL;
        out->length = 0;
    } else {
        if (out_token.length) memcpy(out->data, out_token.value, out_token.length);
        out->length = (u32)out_token.length;
        status = (major & GSS_S_CONTINUE_NEEDED) ? OS_SEC_I_CONTINUE_NEEDED : OS_SEC_E_OK;
    }
    if (out_token.value) {
        wipe(out_token.value, out_token.length);
        (void)gss_release_buffer(&minor, &out_token);
    }
    if (fresh) {
        new_handle->lower = (uintptr_t)x;
        new_handle->upper = 1;
    } else if (new_handle != ctx_handle) {
        *new_handle = *ctx_handle;
    }
    if (attributes && (ret_flags & GSS_C_CONF_FLAG)) *attributes |= OS_ISC_REQ_CONFIDENTIALITY;
    return status;
}

u32 complete_auth_token(os_sec_handle* ctx_handle, os_sec_buffer_desc* token) {
    (void)token;
    // GSSAPI mechanisms finish their tokens themselves.
    return ctx_handle && ctx_handle->lower ? OS_SEC_E_OK : OS_SEC_E_INVALID_HANDLE;
}

u32 delete_context(os_sec_handle* ctx_handle) {
    if (!ctx_handle || !ctx_handle->lower) return OS_SEC_E_INVALID_HANDLE;
    context_release((context*)ctx_handle->lower);
    ctx_handle->lower = ctx_handle->upper = 0;
    return OS_SEC_E_OK;
}

const os_sspi_table k_table = {
    query_package_info, free_context_buffer, acquire_credentials, free_credentials,
    initialize_context, complete_auth_token, delete_context,
};

}  // namespace

const os_sspi_table* os_sspi_table_get(void) { return &k_table; }
