// The scripted security support provider table.
#include "support/scripted_package.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "proxy/testing.h"

namespace {

ScriptedPackages* g_script = nullptr;

bool listed(const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), std::string(name)) != names.end();
}

u32 query(const char* package, os_sec_package_info** info) {
    *info = nullptr;
    if (listed(g_script->missing, package)) return OS_SEC_E_SECPKG_NOT_FOUND;
    os_sec_package_info* out = (os_sec_package_info*)calloc(1, sizeof *out);
    out->max_token = 256;
    *info = out;
    return OS_SEC_E_OK;
}

u32 free_buffer(void* buffer) {
    free(buffer);
    return OS_SEC_E_OK;
}

u32 acquire(const char*, const char* package, u32 use, void*, os_sec_identity* id, void*, void*,
            os_sec_handle* cred, i64*) {
    if (use != OS_SECPKG_CRED_OUTBOUND) return OS_SEC_E_NO_CREDENTIALS;
    if (id)
        g_script->identities.push_back(std::string((char*)id->domain, id->domain_length) + "|" +
                                       std::string((char*)id->user, id->user_length) + "|" +
                                       std::string((char*)id->password, id->password_length));
    else
        g_script->identities.push_back("(process user)");
    if (listed(g_script->no_credentials, package)) return OS_SEC_E_NO_CREDENTIALS;
    cred->lower = (uintptr_t)strdup(package);
    cred->upper = 1;
    g_script->open_credentials++;
    return OS_SEC_E_OK;
}

u32 free_cred(os_sec_handle* cred) {
    free((void*)cred->lower);
    // A proxy record keeps its handle until it goes, which may be after
    // the script it was acquired under.
    if (g_script) g_script->open_credentials--;
    return OS_SEC_E_OK;
}

u32 initialize(os_sec_handle* cred, os_sec_handle* ctx, const char* target, u32, u32, u32,
               os_sec_buffer_desc* input, u32, os_sec_handle* new_ctx, os_sec_buffer_desc* output,
               u32*, i64*) {
    if (g_script->gate) os_event_wait(g_script->gate, OS_WAIT_INFINITE);
    g_script->packages.push_back((const char*)cred->lower);
    g_script->targets.push_back(target);
    std::string in;
    if (input) in.assign((const char*)input->buffers[0].data, input->buffers[0].length);
    g_script->inputs.push_back(in);
    if (!ctx) {
        new_ctx->lower = 1;
        new_ctx->upper = 1;
        g_script->open_contexts++;
    }
    ScriptedAnswer a{OS_SEC_I_CONTINUE_NEEDED, "more"};
    if (!g_script->answers.empty()) {
        a = g_script->answers.front();
        g_script->answers.erase(g_script->answers.begin());
    }
    os_sec_buffer* out = &output->buffers[0];
    if (a.token.size() > out->length) return OS_SEC_E_BUFFER_TOO_SMALL;
    memcpy(out->data, a.token.data(), a.token.size());
    out->length = (u32)a.token.size();
    return a.status;
}

u32 complete(os_sec_handle*, os_sec_buffer_desc*) {
    g_script->completes++;
    return OS_SEC_E_OK;
}

u32 delete_ctx(os_sec_handle* ctx) {
    ctx->lower = ctx->upper = 0;
    if (g_script) g_script->open_contexts--;
    return OS_SEC_E_OK;
}

const os_sspi_table k_table = {query,      free_buffer, acquire,   free_cred,
                               initialize, complete,    delete_ctx};

}  // namespace

void scripted_packages_install(ScriptedPackages* script) {
    g_script = script;
    sspi_set_table(script ? &k_table : nullptr);
}
