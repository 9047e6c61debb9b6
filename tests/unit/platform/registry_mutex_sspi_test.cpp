// The machine registry, named mutexes and the security support provider
// table of the platform layer.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/testing.h"
#include "support/scratch_dir.h"

#if defined(_WIN32)
#  define WIN32_LEAN_AND_MEAN
#  include <windows.h>
#  include <sddl.h>
#endif

namespace {

std::string narrow(const os_wchar* w) {
    std::string out;
    for (; *w; w++) out.push_back((char)*w);
    return out;
}

#if !defined(_WIN32)
// The posix stand-in: a key is a folder, a value a file of UTF-8 text.
TEST(Registry, TheFileTreeStandsInForTheMachineKeys) {
    ScratchDir dir;
    make_dir(dir.path("HKEY_LOCAL_MACHINE"));
    make_dir(dir.path("HKEY_LOCAL_MACHINE/SYSTEM"));
    make_dir(dir.path("HKEY_LOCAL_MACHINE/SYSTEM/Svc"));
    write_file(dir.path("HKEY_LOCAL_MACHINE/SYSTEM/Svc/ImagePath"), "/opt/caf\xc3\xa9/svc.exe");
    os_registry_set_root(dir.root().c_str());

    os_registry_key* key = nullptr;
    ASSERT_EQ(os_registry_open_machine_key(OS_W("SYSTEM\\Svc"), &key), 0u);
    os_wchar value[64];
    u32 size = sizeof value;
    ASSERT_EQ(os_registry_query_value(key, OS_W("ImagePath"), value, &size), 0u);
    EXPECT_EQ(size, (u32)(18 * sizeof(os_wchar)));  // 17 units and the NUL
    EXPECT_EQ(value[8], (os_wchar)0xE9);
    EXPECT_EQ(value[17], (os_wchar)0);
    // Too small a buffer: 234 with the size needed.
    size = 8;
    EXPECT_EQ(os_registry_query_value(key, OS_W("ImagePath"), value, &size), 234u);
    EXPECT_EQ(size, (u32)(18 * sizeof(os_wchar)));
    size = sizeof value;
    EXPECT_EQ(os_registry_query_value(key, OS_W("Missing"), value, &size), 2u);
    // A value name cannot reach outside its key's folder.
    EXPECT_EQ(os_registry_query_value(key, OS_W("..\\Svc\\ImagePath"), value, &size), 2u);
    os_registry_close(key);

    EXPECT_EQ(os_registry_open_machine_key(OS_W("SYSTEM\\Nothing"), &key), 2u);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(os_registry_open_machine_key(OS_W("SYSTEM\\..\\SYSTEM\\Svc"), &key), 2u);
    EXPECT_EQ(os_registry_open_machine_key(OS_W("SYSTEM/Svc"), &key), 2u);
    os_registry_set_root(nullptr);
}
#else
TEST(Registry, ReadsTheMachineKeys) {
    os_registry_key* key = nullptr;
    ASSERT_EQ(
        os_registry_open_machine_key(OS_W("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"), &key),
        0u);
    os_wchar value[64] = {};
    u32 size = sizeof value;
    EXPECT_EQ(os_registry_query_value(key, OS_W("CurrentVersion"), value, &size), 0u);
    EXPECT_NE(narrow(value).find('.'), std::string::npos);
    size = 2;
    EXPECT_EQ(os_registry_query_value(key, OS_W("CurrentVersion"), value, &size), 234u);
    size = sizeof value;
    EXPECT_EQ(os_registry_query_value(key, OS_W("NoSuchValueHere"), value, &size), 2u);
    os_registry_close(key);
    EXPECT_EQ(os_registry_open_machine_key(OS_W("SOFTWARE\\NoSuchKeyHere\\At\\All"), &key), 2u);
}
#endif

TEST(NamedMutex, ExcludesOtherHoldersUntilReleased) {
    ScratchDir dir;
    os_named_mutex_set_folder(dir.root().c_str());
    std::string name = "Local\\TarvexTestMutex" + std::to_string(os_process_id());
    os_named_mutex* mine = os_named_mutex_open(name.c_str());
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(os_named_mutex_wait(mine, 0), 0u);
    std::atomic<u32> first{99}, second{99};
    std::atomic<bool> released{false};
    std::thread other([&] {
        os_named_mutex* theirs = os_named_mutex_open(name.c_str());
        first = os_named_mutex_wait(theirs, 100);
        while (!released) os_sleep_ms(5);
        second = os_named_mutex_wait(theirs, 5000);
        os_named_mutex_release(theirs);
        os_named_mutex_close(theirs);
    });
    while (first == 99) os_sleep_ms(5);
    EXPECT_EQ(first.load(), 110u);
    os_named_mutex_release(mine);
    released = true;
    other.join();
    EXPECT_EQ(second.load(), 0u);
    os_named_mutex_close(mine);
    os_named_mutex_close(nullptr);
    os_named_mutex_set_folder(nullptr);
}

#if defined(_WIN32)
// A mutex made by a service under another account grants a standard user the
// right to wait for it and little else. The test makes one whose access
// list grants everyone SYNCHRONIZE alone (its owner, this process, may only
// read and change the list): it is still opened, waited for and released.
TEST(NamedMutex, OpensAMutexThatGrantsOnlyTheRightToWait) {
    std::string name = "Local\\TarvexSyncOnlyMutex" + std::to_string(os_process_id());
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"O:BAD:P(A;;0x00100000;;;WD)", SDDL_REVISION_1, &sd, nullptr))
        << GetLastError();
    SECURITY_ATTRIBUTES sa = {sizeof sa, sd, FALSE};
    HANDLE service = CreateMutexA(&sa, FALSE, name.c_str());
    ASSERT_NE(service, nullptr) << GetLastError();
    // What the library asked for before: every right, refused.
    HANDLE full = CreateMutexA(nullptr, FALSE, name.c_str());
    DWORD full_error = GetLastError();
    if (full) CloseHandle(full);
    ASSERT_EQ(full, nullptr) << "this system grants the full rights anyway";
    ASSERT_EQ(full_error, (DWORD)ERROR_ACCESS_DENIED);

    os_named_mutex* m = os_named_mutex_open(name.c_str());
    ASSERT_NE(m, nullptr) << os_last_error();
    EXPECT_EQ(os_named_mutex_wait(m, 0), 0u);
    // Held by the library now: another waiter times out.
    std::atomic<DWORD> other{99};
    std::thread t([&] { other = WaitForSingleObject(service, 0); });
    t.join();
    EXPECT_EQ(other.load(), (DWORD)WAIT_TIMEOUT);
    os_named_mutex_release(m);
    std::thread t2([&] {
        other = WaitForSingleObject(service, 0);
        if (other == WAIT_OBJECT_0) ReleaseMutex(service);
    });
    t2.join();
    EXPECT_EQ(other.load(), (DWORD)WAIT_OBJECT_0) << "released by the library";
    os_named_mutex_close(m);
    CloseHandle(service);
    LocalFree(sd);
}
#endif

TEST(SecurityPackages, TheTableAnswersForItsPackages) {
    const os_sspi_table* t = os_sspi_table_get();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t, os_sspi_table_get());
    os_sec_package_info* info = nullptr;
    EXPECT_NE(t->query_package_info("NoSuchPackage", &info), (u32)OS_SEC_E_OK);
    os_sec_handle cred = {0, 0};
    i64 expiry = 0;
    EXPECT_NE(t->acquire_credentials(nullptr, "NoSuchPackage", OS_SECPKG_CRED_OUTBOUND, nullptr,
                                     nullptr, nullptr, nullptr, &cred, &expiry),
              (u32)OS_SEC_E_OK);
#if !defined(_WIN32)
    // Kerberos and SPNEGO come with MIT krb5, NTLM with gss-ntlmssp.
    const char* names[] = {"Kerberos", "Negotiate", "NTLM", "ntlm"};
    for (const char* name : names) {
        info = nullptr;
        ASSERT_EQ(t->query_package_info(name, &info), (u32)OS_SEC_E_OK) << name;
        EXPECT_GT(info->max_token, 1000u);
        EXPECT_STRCASEEQ(info->name, name);
        t->free_context_buffer(info);
    }
    // Credentials for a user and a password are not checked until they are
    // used; NTLM makes the first token from them without a peer.
    u8 user[] = "alice", domain[] = "EXAMPLE", password[] = "pw";
    os_sec_identity id = {user, 5, domain, 7, password, 2, OS_SEC_WINNT_AUTH_IDENTITY_ANSI};
    ASSERT_EQ(t->acquire_credentials(nullptr, "NTLM", OS_SECPKG_CRED_OUTBOUND, nullptr, &id,
                                     nullptr, nullptr, &cred, &expiry),
              (u32)OS_SEC_E_OK);
    u8 token[2888];
    os_sec_buffer out_buf = {sizeof token, OS_SECBUFFER_TOKEN, token};
    os_sec_buffer_desc out = {OS_SECBUFFER_VERSION, 1, &out_buf};
    os_sec_handle ctx = {0, 0};
    u32 attrs = 0;
    EXPECT_EQ(t->initialize_context(&cred, nullptr, "HTTP/proxy.test", OS_ISC_REQ_CONFIDENTIALITY,
                                    0, OS_SECURITY_NATIVE_DREP, nullptr, 0, &ctx, &out, &attrs,
                                    &expiry),
              (u32)OS_SEC_I_CONTINUE_NEEDED);
    ASSERT_GT(out_buf.length, 12u);
    EXPECT_EQ(memcmp(token, "NTLMSSP\0\1\0\0\0", 12), 0);  // a type 1 message
    EXPECT_EQ(t->delete_context(&ctx), (u32)OS_SEC_E_OK);
    EXPECT_EQ(t->free_credentials(&cred), (u32)OS_SEC_E_OK);
#endif
    (void)narrow;
}

}  // namespace
