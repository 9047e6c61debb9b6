// The host security service's proxy settings: the text rules, the file's
// size rules, and the whole read through the registry, the named mutex and
// the enciphered file.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/os_error.h"
#include "support/host_file.h"
#include "platform/platform.h"
#include "platform/testing.h"
#include "proxy/host_proxy_settings.h"
#include "support/eventually.h"
#include "support/scratch_dir.h"
#include "tarvex.h"

#if !defined(_WIN32)
#  include <sys/wait.h>
#  include <unistd.h>
#else
#  include <winsock2.h>
#  include <windows.h>
#  include <sddl.h>

#  include <atomic>
#  include <mutex>
#  include <thread>
#  include <vector>
#endif

namespace {

const char* field(const char* p) { return p ? p : "(none)"; }

TEST(HostProxyText, ParseRules) {
    struct Row {
        std::string text;
        const char *host, *port, *user, *password;
    } rows[] = {
        {"proxy.example", "proxy.example", nullptr, nullptr, nullptr},
        {"proxy.example:8080\nalice:secret", "proxy.example", "8080", "alice", "secret"},
        {"proxy.example\nalice", "proxy.example", nullptr, "alice", nullptr},
        {"proxy.example\n:secret", "proxy.example", nullptr, nullptr,
         "secret"},  // the read returns neither
        {"proxy.example\nalice:", "proxy.example", nullptr, "alice", nullptr},
        {"proxy.example:\n", "proxy.example", "", nullptr, nullptr},
        {"p\r\nu:pw:more\nthird line", "p\r", nullptr, "u", "pw:more"},
        {std::string("\0proxy", 6), nullptr, nullptr, nullptr, nullptr},
        {std::string("host\nuser:pw\0junk", 17), "host", nullptr, "user", "pw"},
        {"", nullptr, nullptr, nullptr, nullptr},
    };
    for (const Row& r : rows) {
        std::string copy = r.text;
        host_proxy_fields f;
        host_proxy_text_parse(&copy[0], (u32)copy.size(), &f);
        SCOPED_TRACE(r.text);
        EXPECT_STREQ(field(f.host), field(r.host));
        EXPECT_STREQ(field(f.port), field(r.port));
        EXPECT_STREQ(field(f.user), field(r.user));
        EXPECT_STREQ(field(f.password), field(r.password));
    }
}

TEST(HostProxyFile, SizeRules) {
    ScratchDir dir;
    struct Row {
        size_t size;
        u32 result;
    } rows[] = {
        {4096, 0}, {8, 0}, {4104, TARVEX_EOVERFLOW}, {12, TARVEX_EINVAL}, {0, TARVEX_EINVAL}};
    for (const Row& r : rows) {
        write_file(dir.path("f.dat"), std::string(r.size, 'x'));
        u8 buffer[HOST_PROXY_FILE_MAX];
        u32 size = sizeof buffer;
        EXPECT_EQ(host_proxy_file_read(dir.wpath("f.dat").c_str(), buffer, &size), r.result)
            << r.size;
        if (r.result == 0) {
            EXPECT_EQ(size, (u32)r.size);
        }
    }
    u8 buffer[8];
    u32 size = sizeof buffer;
    EXPECT_EQ(host_proxy_file_read(dir.wpath("missing.dat").c_str(), buffer, &size),
              (u32)TARVEX_ENOENT);
}

#if !defined(_WIN32)
// The service's registry entry, mutex and file in a private folder.
class HostService : public ::testing::Test {
protected:
    ScratchDir dir;
    void SetUp() override {
        os_registry_set_root(dir.root().c_str());
        os_named_mutex_set_folder(dir.root().c_str());
        make_dir(dir.path("HKEY_LOCAL_MACHINE"));
        make_dir(dir.path("HKEY_LOCAL_MACHINE/SYSTEM"));
        make_dir(dir.path("HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet"));
        make_dir(dir.path("HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services"));
        make_dir(dir.path("svc"));
        make_dir(dir.path("svc/qaldon"));
    }
    void TearDown() override {
        os_registry_set_root(nullptr);
        os_named_mutex_set_folder(nullptr);
    }
    void install(const std::string& image_path) {
        if (!name_exists(dir.path("HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services/QALDON")))
            make_dir(dir.path("HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services/QALDON"));
        write_file(
            dir.path("HKEY_LOCAL_MACHINE/SYSTEM/CurrentControlSet/Services/QALDON/ImagePath"),
            image_path);
    }
    void settings_file(const std::string& text) {
        write_file(dir.path("svc/Harvosk.dat"), host_file_encipher(host_file_test_key(), text));
    }
    u32 read_settings(std::string* proxy, std::string* user, std::string* password) {
        char *p = (char*)"x", *u = (char*)"x", *pw = (char*)"x";
        std::string key = host_file_test_key();
        u32 rc = host_proxy_settings_read((const u8*)key.data(), &p, &u, &pw);
        *proxy = field(p);
        *user = field(u);
        *password = field(pw);
        free(p);
        free(u);
        free(pw);
        return rc;
    }
};

TEST_F(HostService, ReadsTheEncipheredSettings) {
    // "qaldon" in a folder name: the path is cut at its first occurrence.
    install(dir.path("svc/qaldon/bin/qaldon.exe"));
    settings_file("proxy.example:3128\nDOM\\alice:s3cret:x");
    std::string proxy, user, password;
    ASSERT_EQ(read_settings(&proxy, &user, &password), 0u);
    EXPECT_EQ(proxy, "proxy.example:3128");
    EXPECT_EQ(user, "DOM\\alice");
    EXPECT_EQ(password, "s3cret:x");

    settings_file("proxy.example\nbob");
    ASSERT_EQ(read_settings(&proxy, &user, &password), 0u);
    EXPECT_EQ(proxy, "proxy.example");
    EXPECT_EQ(user, "bob");
    EXPECT_EQ(password, "(none)");

    // A user line that begins with ':' gives neither user nor password.
    settings_file("proxy.example\n:secret");
    ASSERT_EQ(read_settings(&proxy, &user, &password), 0u);
    EXPECT_EQ(proxy, "proxy.example");
    EXPECT_EQ(user, "(none)");
    EXPECT_EQ(password, "(none)");

    // A text that begins with a NUL names no host.
    settings_file(std::string("\0proxy.example", 14));
    ASSERT_EQ(read_settings(&proxy, &user, &password), 0u);
    EXPECT_EQ(proxy, "(none)");
    EXPECT_EQ(user, "(none)");

    // A file of the largest size is read whole.
    write_file(dir.path("svc/Harvosk.dat"),
               host_file_encipher(host_file_test_key(), "big.example", 4096));
    ASSERT_EQ(read_settings(&proxy, &user, &password), 0u);
    EXPECT_EQ(proxy, "big.example");
}

// An image path with spaces is quoted and may carry arguments: the folder
// is the one inside the quotes.
TEST_F(HostService, AQuotedImagePathNamesTheFolderInsideTheQuotes) {
    make_dir(dir.path("svc/Program Files"));
    make_dir(dir.path("svc/Program Files/Q"));
    write_file(dir.path("svc/Program Files/Q/Harvosk.dat"),
               host_file_encipher(host_file_test_key(), "quoted.example:8080"));
    std::string exe = dir.path("svc/Program Files/Q/qaldon.exe");
    struct {
        std::string image;
        u32 rc;
        const char* proxy;
    } cases[] = {
        {"\"" + exe + "\" -service -log C:\\qaldon", 0, "quoted.example:8080"},
        {"\"" + exe + "\"", 0, "quoted.example:8080"},
        // "qaldon" only among the arguments names no folder.
        {"\"" + dir.path("svc/Program Files/Q/svc.exe") + "\" /qaldon", (u32)TARVEX_ENOENT,
         "(none)"},
        // Without its closing quote the value names no program.
        {"\"" + exe + " -service", (u32)TARVEX_ENOENT, "(none)"},
        // Unquoted, the text is cut at "qaldon" as before.
        {exe + " -service", 0, "quoted.example:8080"},
    };
    for (const auto& c : cases) {
        install(c.image);
        std::string proxy, user, password;
        EXPECT_EQ(read_settings(&proxy, &user, &password), c.rc) << c.image;
        EXPECT_EQ(proxy, c.proxy) << c.image;
    }
}

TEST_F(HostService, FailuresLeaveNoOutput) {
    std::string proxy, user, password;
    // Not installed: the key cannot be opened.
    EXPECT_EQ(read_settings(&proxy, &user, &password),
              os_error_to_code(OS_ERROR_FILE_NOT_FOUND, TARVEX_EOPENKEY));
    EXPECT_EQ(proxy, "(none)");
    install(dir.path("svc/other/service.exe"));
    EXPECT_EQ(read_settings(&proxy, &user, &password),
              (u32)TARVEX_ENOENT);  // no "qaldon" in the path
    install(dir.path("svc/qaldon.exe"));
    EXPECT_EQ(read_settings(&proxy, &user, &password), (u32)TARVEX_ENOENT);  // no file
    write_file(dir.path("svc/Harvosk.dat"), std::string(12, 'x'));
    EXPECT_EQ(read_settings(&proxy, &user, &password), (u32)TARVEX_EINVAL);
    write_file(dir.path("svc/Harvosk.dat"), std::string(4104, 'x'));
    EXPECT_EQ(read_settings(&proxy, &user, &password), (u32)TARVEX_EOVERFLOW);
    EXPECT_EQ(proxy, "(none)");
    EXPECT_EQ(user, "(none)");
    EXPECT_EQ(password, "(none)");
    char* p = nullptr;
    EXPECT_EQ(host_proxy_settings_read((const u8*)host_file_test_key().data(), &p, nullptr, &p),
              (u32)TARVEX_EINVAL);
}

TEST_F(HostService, AMutexHeldByAnotherProcessForMoreThanASecondGives110) {
    install(dir.path("svc/qaldon.exe"));
    settings_file("proxy.example");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        os_named_mutex* m = os_named_mutex_open("Global\\PemrakDefProxyMutex");
        if (!m || os_named_mutex_wait(m, 0) != 0) _exit(1);
        if (write(ready[1], "x", 1) != 1) _exit(1);
        os_sleep_ms(1500);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    std::string proxy, user, password;
    EXPECT_EQ(read_settings(&proxy, &user, &password), (u32)TARVEX_ETIMEDOUT);
    EXPECT_EQ(proxy, "(none)");
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    close(ready[0]);
    close(ready[1]);
    // Once the holder is gone the settings are read.
    EXPECT_EQ(read_settings(&proxy, &user, &password), 0u);
    EXPECT_EQ(proxy, "proxy.example");
}
#else
// The tests below share the machine's service entry and mutex; they take
// turns, also across test processes.
class ServiceTurn {
public:
    ServiceTurn() : lock_(CreateMutexA(nullptr, FALSE, "Local\\TarvexTestHostServiceTurn")) {
        if (lock_) WaitForSingleObject(lock_, INFINITE);
    }
    ~ServiceTurn() {
        if (!lock_) return;
        ReleaseMutex(lock_);
        CloseHandle(lock_);
    }

private:
    HANDLE lock_;
};

void install_service(const wide_string& image) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\QALDON", 0,
                              nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"ImagePath", 0, REG_EXPAND_SZ, (const BYTE*)image.c_str(),
                             (DWORD)((image.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// Under Windows (wine's private prefix): the service's real registry entry
// and named mutex.
TEST(HostServiceWindows, ReadsTheSettingsAndWaitsAtMostASecondForTheMutex) {
    ServiceTurn turn;
    ScratchDir dir;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\QALDON", 0,
                              nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    wide_string image = dir.wpath("qaldon.exe");
    ASSERT_EQ(RegSetValueExW(key, L"ImagePath", 0, REG_EXPAND_SZ, (const BYTE*)image.c_str(),
                             (DWORD)((image.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
    write_file(dir.path("Harvosk.dat"),
               host_file_encipher(host_file_test_key(), "proxy.example:3128\nalice:pw"));
    std::string k = host_file_test_key();
    char *proxy = nullptr, *user = nullptr, *password = nullptr;
    ASSERT_EQ(host_proxy_settings_read((const u8*)k.data(), &proxy, &user, &password), 0u);
    EXPECT_STREQ(proxy, "proxy.example:3128");
    EXPECT_STREQ(user, "alice");
    EXPECT_STREQ(password, "pw");
    free(proxy);
    free(user);
    free(password);

    // Another holder keeps the mutex for 1.5 s.
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        HANDLE m = CreateMutexA(nullptr, FALSE, "Global\\PemrakDefProxyMutex");
        WaitForSingleObject(m, INFINITE);
        SetEvent(ready);
        Sleep(1500);
        ReleaseMutex(m);
        CloseHandle(m);
    });
    WaitForSingleObject(ready, INFINITE);
    EXPECT_EQ(host_proxy_settings_read((const u8*)k.data(), &proxy, &user, &password),
              (u32)TARVEX_ETIMEDOUT);
    EXPECT_EQ(proxy, nullptr);
    holder.join();
    CloseHandle(ready);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\QALDON");
}

// A loopback listener standing in for the proxy: it records the first line
// of every request it receives and answers each with an empty 200.
class ProxyListener {
public:
    ProxyListener() {
        sock_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof addr;
        if (sock_ == INVALID_SOCKET || bind(sock_, (sockaddr*)&addr, sizeof addr) != 0 ||
            listen(sock_, 8) != 0 || getsockname(sock_, (sockaddr*)&addr, &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ProxyListener() {
        closesocket(sock_);
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> hold(lock_);
        return lines_;
    }

private:
    void serve() {
        for (;;) {
            SOCKET c = accept(sock_, nullptr, nullptr);
            if (c == INVALID_SOCKET) return;
            std::string request;
            char buf[512];
            while (request.find("\r\n\r\n") == std::string::npos) {
                int n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, (size_t)n);
            }
            {
                std::lock_guard<std::mutex> hold(lock_);
                lines_.push_back(request.substr(0, request.find("\r\n")));
            }
            const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            send(c, reply, (int)sizeof reply - 1, 0);
            closesocket(c);
        }
    }
    SOCKET sock_ = INVALID_SOCKET;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

typedef int(TARVEX_CALL* init_fn)(tarvex_client**);
typedef void(TARVEX_CALL* uninit_fn)(tarvex_client*);

// The DLL as a host loads it, on a machine whose security service (running
// under another account) has its program in a folder with spaces, so its
// image path is quoted and carries arguments, and whose mutex lets others
// do no more than wait for it. The service's settings are read at the first
// tarvex_init, not while the DLL loads: the file that the service writes
// after the load is the one that counts, and the requests go to its proxy.
TEST(HostServiceWindows, TheDllReadsTheServicesSettingsAtTheFirstInit) {
    ServiceTurn turn;
    ScratchDir dir;
    make_dir(dir.path("Program Files"));
    make_dir(dir.path("Program Files\\Qaldon Suite"));
    install_service(L"\"" + dir.wpath("Program Files\\Qaldon Suite\\qaldon.exe") +
                    L"\" -service -log C:\\logs\\qaldon");
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"O:BAD:P(A;;0x00100000;;;WD)", SDDL_REVISION_1, &sd, nullptr));
    SECURITY_ATTRIBUTES sa = {sizeof sa, sd, FALSE};
    HANDLE service_mutex = CreateMutexA(&sa, FALSE, "Global\\PemrakDefProxyMutex");
    ASSERT_NE(service_mutex, nullptr) << GetLastError();

    std::string lib = dir.path("tarvex-host.dll");
    write_file(lib, read_file(TARVEX_SHARED_LIB));
    // A server that is never reached directly (a documentation address).
    write_file(dir.path("tarvex-host.ini"), "AutoConfigServer=0\nServers=192.0.2.1\nUseLastIP=0\n");
    write_file(dir.path("tarvex-host.proxykey"), host_file_test_key());
    HMODULE dll = LoadLibraryW(to_wide(lib).c_str());
    ASSERT_NE(nullptr, dll) << GetLastError();
    auto init = (init_fn)(void*)GetProcAddress(dll, "tarvex_init");
    auto uninit = (uninit_fn)(void*)GetProcAddress(dll, "tarvex_uninit");
    ASSERT_TRUE(init && uninit);

    // The service writes its settings after the DLL was loaded.
    ProxyListener proxy;
    ASSERT_NE(proxy.port(), 0);
    write_file(dir.path("Program Files\\Qaldon Suite\\Harvosk.dat"),
               host_file_encipher(host_file_test_key(),
                                  "127.0.0.1:" + std::to_string(proxy.port()) + "\nalice:pw"));
    tarvex_client* client = nullptr;
    ASSERT_EQ(0, init(&client));
    // The configuration pass asks the listed server through the proxy.
    bool through_proxy = eventually(
        [&] {
            for (const std::string& line : proxy.lines())
                if (line.find("192.0.2.1") != std::string::npos) return true;
            return false;
        },
        std::chrono::seconds(10), std::chrono::milliseconds(20));
    uninit(client);
    EXPECT_TRUE(through_proxy) << "nothing reached the service's proxy (" << proxy.lines().size()
                               << " requests)";
    EXPECT_TRUE(FreeLibrary(dll));
    CloseHandle(service_mutex);
    LocalFree(sd);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\QALDON");
}
#endif

}  // namespace
