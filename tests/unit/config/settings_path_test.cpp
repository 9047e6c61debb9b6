// Where the settings file and its siblings are looked for, and the shared
// library loading its settings file at attach.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#  include <dlfcn.h>
#  include <limits.h>
#  include <stdlib.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

#include <string>

#include "config/settings_block.h"
#include "config/settings_file.h"
#include "config/settings_path.h"
#include "support/child_process.h"
#include "support/library_state.h"
#include "runtime/runtime.h"
#include "support/scratch_dir.h"

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#endif

namespace {

std::string narrow(const os_wchar* wide) {
    char buf[8192];
    int n = os_wide_to_utf8(wide, -1, buf, sizeof buf);
    return n > 0 ? std::string(buf) : std::string("<bad>");
}

#if !defined(_WIN32)
// The static core lives in this test program, so the module is the program.
TEST(SettingsPath, FromTheModulesOwnPathWithTheExtensionIni) {
    char self[PATH_MAX];
    ASSERT_NE(nullptr, realpath("/proc/self/exe", self));
    std::string expect = std::string(self) + ".ini";  // the program has no extension
    char out[SETTINGS_PATH_MAX];
    ASSERT_EQ(0u, settings_path_from_module(out));
    EXPECT_EQ(expect, std::string(out));
}
#else
TEST(SettingsPath, FromTheModulesOwnPathWithTheExtensionIni) {
    wchar_t self[4096];
    DWORD n = GetModuleFileNameW(NULL, self, 4096);
    ASSERT_GT(n, 4u);
    ASSERT_LT(n, 4096u);
    std::string expect = narrow(self);
    ASSERT_EQ(".exe", expect.substr(expect.size() - 4));
    expect.replace(expect.size() - 3, 3, "ini");
    char out[SETTINGS_PATH_MAX];
    ASSERT_EQ(0u, settings_path_from_module(out));
    EXPECT_EQ(expect, std::string(out));
}
#endif

TEST(SettingsPath, SiblingsOfTheLoadedFile) {
    test_settings_reset();
    os_lock_enter(global_lock);
    os_wchar* path = nullptr;
    EXPECT_EQ(22u, settings_sibling_path(&path, OS_W("uuid"))) << "no settings file loaded";
    EXPECT_EQ(nullptr, path);
    ScratchDir dir;
    write_file(dir.path("my.lib.ini"), "Servers=x\n");
    ASSERT_EQ(0u, config_file_set(dir.path("my.lib.ini").c_str()));
    ASSERT_EQ(0u, settings_sibling_path(&path, OS_W("client_id")));
    EXPECT_EQ(dir.path("my.lib.client_id"), narrow(path));
    free(path);
    EXPECT_EQ(22u, settings_sibling_path(nullptr, OS_W("uuid")));
    EXPECT_EQ(22u, settings_sibling_path(&path, nullptr));
    os_lock_leave(global_lock);
    test_settings_reset();
}

// A settings file with every key, a hostile line and binary bytes, for the
// shared-library load tests below.
std::string hostile_settings_file() {
    return "BootstrapServer=boot.local\nServers=a,b\nUseSecureConnection=1\n"
           "ProxyName=http://proxy:3128\nProxyUser=u\nProxyPass=p\nAutoConfigServer=0\n"
           "UseLastIP=no\nRandomizeDNSNames=yes\nCertificateValidation=false\n"
           "UseCallbackThread=0\n" +
           std::string(5000, 'Z') + "\n=\n\x01\x02\xff\r\r\r\n";
}

#if !defined(_WIN32)
// A copy of the shared library with a settings file beside it is loaded
// and unloaded in a child process, so that the library's attach and detach
// (which ends the event library's global state) run as in a host. The
// settings file holds every key, a hostile line and binary bytes.
TEST(SharedLibrary, LoadsWithItsSettingsFileBeside) {
    ScratchDir dir;
    std::string lib = dir.path("libtarvex-copy.so");
    write_file(lib, read_file(TARVEX_SHARED_LIB));
    std::string ini = hostile_settings_file();
    write_file(dir.path("libtarvex-copy.ini"), ini);
    write_file(dir.path("libtarvex-copy.client_id"), "client");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) _exit(2);
        if (!dlsym(handle, "tarvex_text")) _exit(3);
        if (dlclose(handle) != 0) _exit(4);
        _exit(0);
    }
    EXPECT_TRUE(forked_child_exited(child, 0));
}
#else
// The DLL links everything it uses statically, so a copy loaded into this
// process keeps a state of its own: its attach, which finds the settings
// file beside the DLL through its own module handle, and its detach run
// here as in a host. The settings file holds every key, a hostile line and
// binary bytes.
TEST(SharedLibrary, LoadsWithItsSettingsFileBeside) {
    ScratchDir dir;
    std::string lib = dir.path("tarvex-copy.dll");
    write_file(lib, read_file(TARVEX_SHARED_LIB));
    std::string ini = hostile_settings_file();
    write_file(dir.path("tarvex-copy.ini"), ini);
    write_file(dir.path("tarvex-copy.client_id"), "client");
    HMODULE handle = LoadLibraryW(to_wide(lib).c_str());
    ASSERT_NE(nullptr, handle) << GetLastError();
    EXPECT_NE(nullptr, (void*)GetProcAddress(handle, "tarvex_text"));
    EXPECT_TRUE(FreeLibrary(handle));
}
#endif

}  // namespace
