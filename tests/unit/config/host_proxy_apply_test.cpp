// The host security service's proxy settings applied to the process's
// settings, with the key from the file beside the settings file.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/host_proxy_apply.h"
#include "config/settings_block.h"
#include "config/settings_file.h"
#include "platform/testing.h"
#include "support/host_file.h"
#include "support/scratch_dir.h"
#include "tarvex.h"

namespace {

char* dup_or_null(const char* s) { return s ? strdup(s) : nullptr; }
std::string text(const char* s) { return s ? s : "(none)"; }

class HostProxyApply : public ::testing::Test {
protected:
    ScratchDir dir;
    void SetUp() override {
        set_proxy("settings.example:8080", "file-user", "file-pass");
        free(process_settings.file_path);
        wide_string path = dir.wpath("tarvex.ini");
        process_settings.file_path = (os_wchar*)calloc(path.size() + 1, sizeof(os_wchar));
        memcpy(process_settings.file_path, path.c_str(), path.size() * sizeof(os_wchar));
    }
    void TearDown() override {
        set_proxy(nullptr, nullptr, nullptr);
        free(process_settings.file_path);
        process_settings.file_path = nullptr;
        os_registry_set_root(nullptr);
        os_named_mutex_set_folder(nullptr);
    }
    static void set_proxy(const char* name, const char* user, const char* pass) {
        free(process_settings.proxy_name);
        free(process_settings.proxy_user);
        secret_text_free(process_settings.proxy_pass);
        process_settings.proxy_name = dup_or_null(name);
        process_settings.proxy_user = dup_or_null(user);
        process_settings.proxy_pass = dup_or_null(pass);
    }
    // The host security service installed in the scratch folder's registry
    // (its entry naming its program beside the settings file) and the key
    // file beside the settings file.
    void install_service() {
        os_registry_set_root(dir.root().c_str());
        os_named_mutex_set_folder(dir.root().c_str());
        const char* folders[] = {"HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE/SYSTEM",
                                 "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet",
                                 "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services",
                                 "HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services/QALDON"};
        for (const char* f : folders) make_dir(dir.path(f));
        write_file(dir.path("HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services/QALDON/ImagePath"),
                   dir.path("qaldon.exe"));
        write_file(dir.path("tarvex.proxykey"), host_file_test_key());
    }
    void expect_settings_unchanged() {
        EXPECT_EQ(text(process_settings.proxy_name), "settings.example:8080");
        EXPECT_EQ(text(process_settings.proxy_user), "file-user");
        EXPECT_EQ(text(process_settings.proxy_pass), "file-pass");
    }
};

TEST_F(HostProxyApply, WithoutAKeyFileTheServiceIsNotAsked) {
    EXPECT_EQ(host_proxy_settings_apply(), (u32)TARVEX_ENOENT);
    expect_settings_unchanged();
    // A key of another size than 56 bytes is refused.
    write_file(dir.path("tarvex.proxykey"), std::string(55, 'k'));
    EXPECT_EQ(host_proxy_settings_apply(), (u32)TARVEX_EINVAL);
    write_file(dir.path("tarvex.proxykey"), std::string(57, 'k'));
    EXPECT_EQ(host_proxy_settings_apply(), (u32)TARVEX_EINVAL);
    expect_settings_unchanged();
}

#if !defined(_WIN32)
TEST_F(HostProxyApply, TheServicesSettingsReplaceThoseOfTheSettingsFile) {
    install_service();

    // A file without a host changes nothing.
    write_file(dir.path("Harvosk.dat"),
               host_file_encipher(host_file_test_key(), std::string(8, '\0')));
    EXPECT_EQ(host_proxy_settings_apply(), 0u);
    expect_settings_unchanged();

    write_file(dir.path("Harvosk.dat"),
               host_file_encipher(host_file_test_key(), "proxy.example:3128\nalice:pw"));
    EXPECT_EQ(host_proxy_settings_apply(), 0u);
    EXPECT_EQ(text(process_settings.proxy_name), "proxy.example:3128");
    EXPECT_EQ(text(process_settings.proxy_user), "alice");
    EXPECT_EQ(text(process_settings.proxy_pass), "pw");

    // A host alone clears the settings file's user and password.
    write_file(dir.path("Harvosk.dat"), host_file_encipher(host_file_test_key(), "other.example"));
    EXPECT_EQ(host_proxy_settings_apply(), 0u);
    EXPECT_EQ(text(process_settings.proxy_name), "other.example");
    EXPECT_EQ(text(process_settings.proxy_user), "(none)");
    EXPECT_EQ(text(process_settings.proxy_pass), "(none)");
}

// The load at attach runs under the system's loader lock: it leaves the
// service (its mutex, its registry entry) alone, and the first client asks
// it instead, once.
TEST_F(HostProxyApply, TheLoadAtAttachLeavesTheServiceToTheFirstInit) {
    install_service();
    write_file(dir.path("Harvosk.dat"),
               host_file_encipher(host_file_test_key(), "proxy.example:3128\nalice:pw"));
    write_file(dir.path("tarvex.ini"), "ProxyName=settings.example:8080\n");
    free(process_settings.file_path);
    process_settings.file_path = nullptr;

    // A proxy option set before the first client is newer than the
    // service's settings: it stays.
    ASSERT_EQ(config_file_load_at_attach(dir.path("tarvex.ini").c_str()), 0u);
    EXPECT_EQ(proxy_name_set("option.example"), 0u);
    host_proxy_settings_apply_pending();
    EXPECT_EQ(text(process_settings.proxy_name), "option.example");

    free(process_settings.file_path);
    process_settings.file_path = nullptr;
    ASSERT_EQ(config_file_load_at_attach(dir.path("tarvex.ini").c_str()), 0u);
    EXPECT_EQ(text(process_settings.proxy_name), "settings.example:8080");
    host_proxy_settings_apply_pending();
    EXPECT_EQ(text(process_settings.proxy_name), "proxy.example:3128");
    EXPECT_EQ(text(process_settings.proxy_user), "alice");
    // Once: a later client finds the settings as they are.
    set_proxy("host.example", nullptr, nullptr);
    host_proxy_settings_apply_pending();
    EXPECT_EQ(text(process_settings.proxy_name), "host.example");

    // A settings file loaded later (option 11) asks the service at once.
    write_file(dir.path("other.ini"), "ProxyName=again.example\n");
    write_file(dir.path("other.proxykey"), host_file_test_key());
    ASSERT_EQ(config_file_set(dir.path("other.ini").c_str()), 0u);
    EXPECT_EQ(text(process_settings.proxy_name), "proxy.example:3128");
}
#endif

}  // namespace
