// Applying the host security service's proxy settings.
#include "config/host_proxy_apply.h"

#include <stdlib.h>

#include "config/settings_block.h"
#include "config/settings_path.h"
#include "foundation/file_io.h"
#include "foundation/secret.h"
#include "proxy/host_proxy_settings.h"
#include "tarvex.h"

// The key supplied with the deployment, beside the settings file.
static u32 proxy_key_read(u8 key[HOST_PROXY_KEY_SIZE]) {
    os_wchar* path = NULL;
    u32 rc = settings_sibling_path(&path, OS_W("proxykey"));
    if (rc != 0) return rc == TARVEX_ENOMEM ? rc : (u32)TARVEX_ENOENT;
    char* data = NULL;
    u32 len = 0;
    rc = file_read_bounded(path, &data, &len, HOST_PROXY_KEY_SIZE);
    free(path);
    if (rc != 0) return rc == TARVEX_EOVERFLOW ? (u32)TARVEX_EINVAL : rc;
    if (len != HOST_PROXY_KEY_SIZE)
        rc = TARVEX_EINVAL;
    else
        for (u32 i = 0; i < len; i++) key[i] = (u8)data[i];
    secret_release(data, len);
    return rc;
}

u32 host_proxy_settings_apply(void) {
    u8 key[HOST_PROXY_KEY_SIZE];
    u32 rc = proxy_key_read(key);
    if (rc != 0) return rc;
    char *proxy = NULL, *user = NULL, *password = NULL;
    rc = host_proxy_settings_read(key, &proxy, &user, &password);
    memory_wipe(key, sizeof key);
    if (rc == 0 && proxy) {
        (void)proxy_name_set(proxy);
        (void)proxy_user_set(user);
        (void)proxy_password_set(password);
    }
    free(proxy);
    free(user);
    secret_text_release(password);
    return rc;
}
