// The settings file beside the library: its grammar, its limits, reloads,
// and the identifier files read with it.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "config/settings_block.h"
#include "config/settings_file.h"
#include "config/sibling_files.h"
#include "config/testing.h"
#include "support/eventually.h"
#include "support/library_state.h"
#include "runtime/runtime.h"
#include "support/scratch_dir.h"
#include "tls/tls_state.h"

namespace {

std::string text_of(const char* text) { return text ? text : "<unset>"; }

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        test_settings_reset();
        tls_validation_set(1);
    }
    void TearDown() override {
        test_settings_reset();
        tls_validation_set(1);
    }

    // Writes the file and loads it as option 11 would, under global_lock.
    u32 load(const std::string& name, const std::string& content) {
        write_file(dir.path(name), content);
        return load_path(dir.path(name));
    }
    u32 load_path(const std::string& path) {
        os_lock_enter(global_lock);
        u32 r = config_file_set(path.c_str());
        os_lock_leave(global_lock);
        return r;
    }

    ScratchDir dir;
};

struct GrammarCase {
    const char* name;
    std::string content;
    std::function<std::string()> read;
    std::string expect;
};

std::string use_last_ip() { return std::to_string(process_settings.use_last_ip); }

TEST_F(SettingsFile, Grammar) {
    const std::string long_value(4069, 'x');
    const std::string longest_value(4068, 'x');
    const GrammarCase cases[] = {
        {"plain", "UseLastIP=0", use_last_ip, "0"},
        {"any case and blanks", " \t uSeLaStIp \t=\t NO \t", use_last_ip, "0"},
        {"CR LF line", "UseLastIP = n\r\nServers=a\r\n", use_last_ip, "0"},
        {"byte-order mark before the first line", "\xEF\xBB\xBFUseLastIP=0", use_last_ip, "0"},
        {"byte-order mark inside a line", "UseLastIP=\xEF\xBB\xBF" "0", use_last_ip, "1"},
        {"CR LF value", "Servers=a b\r\n", [] { return text_of(process_settings.servers); }, "a b"},
        {"N", "UseLastIP=N", use_last_ip, "0"},
        {"0", "UseLastIP=0", use_last_ip, "0"},
        {"false", "UseLastIP=FaLsE", use_last_ip, "0"},
        {"first word only", "UseLastIP=false # off for now", use_last_ip, "0"},
        {"empty value", "UseLastIP=", use_last_ip, "1"},
        {"invalid boolean", "UseLastIP=off", use_last_ip, "1"},
        {"key with a letter appended", "UseLastIPs=0", use_last_ip, "1"},
        {"key alone", "UseLastIP", use_last_ip, "1"},
        {"no equals sign", "UseLastIP 0", use_last_ip, "1"},
        {"comment", "#UseLastIP=0", use_last_ip, "1"},
        {"indented comment", "  \t# UseLastIP=0", use_last_ip, "1"},
        {"last valid line wins", "UseLastIP=0\nUseLastIP=1\nUseLastIP=bad", use_last_ip, "1"},
        {"blank lines and no final LF", "\n\n  \r\nUseLastIP=0", use_last_ip, "0"},
        {"yes", "UseSecureConnection=Yes",
         [] { return std::to_string(process_settings.use_secure_connection); }, "1"},
        {"AutoConfigServer", "AutoConfigServer=0",
         [] { return std::to_string(process_settings.auto_config_server); }, "0"},
        {"RandomizeDNSNames", "RandomizeDNSNames=TRUE",
         [] { return std::to_string(process_settings.randomize_dns_names); }, "1"},
        {"CertificateValidation", "CertificateValidation=0",
         [] { return std::to_string(tls_validation_enabled()); }, "0"},
        {"proxy with scheme", "ProxyName=http://proxy.local:3128",
         [] { return text_of(process_settings.proxy_name); }, "proxy.local:3128"},
        {"proxy with capital scheme", "ProxyName=HTTP://p:1",
         [] { return text_of(process_settings.proxy_name); }, "p:1"},
        {"scheme and one character", "ProxyName=http://p",
         [] { return text_of(process_settings.proxy_name); }, "http://p"},
        {"empty proxy clears", "ProxyName=p:1\nProxyName=",
         [] { return text_of(process_settings.proxy_name); }, "<unset>"},
        {"proxy user", "ProxyUser=alice", [] { return text_of(process_settings.proxy_user); },
         "alice"},
        {"proxy password", "ProxyPass=s3cret\nProxyPass=other",
         [] { return text_of(process_settings.proxy_pass); }, "other"},
        {"empty bootstrap keeps", "BootstrapServer=boot.local\nBootstrapServer=",
         [] { return text_of(process_settings.bootstrap_server); }, "boot.local"},
        {"empty servers clears",
         "Servers=a,b\nServers=", [] { return text_of(process_settings.servers); }, "<unset>"},
        {"hash and quotes are value", "Servers=\"a#b\" # c",
         [] { return text_of(process_settings.servers); }, "\"a#b\" # c"},
        {"value of 4069 bytes skipped", "Servers=" + long_value,
         [] { return text_of(process_settings.servers); }, "<unset>"},
        {"value of 4068 bytes kept", "Servers=" + longest_value,
         [] { return text_of(process_settings.servers); }, longest_value},
        {"unknown key", "Unknown=1\nServers=s", [] { return text_of(process_settings.servers); },
         "s"},
    };
    for (const GrammarCase& c : cases) {
        test_settings_reset();
        tls_validation_set(1);
        ASSERT_EQ(0u, load(std::string("case") + std::to_string(&c - cases) + ".ini", c.content))
            << c.name;
        os_lock_enter(global_lock);
        std::string got = c.read();
        os_lock_leave(global_lock);
        EXPECT_EQ(c.expect, got) << c.name;
    }
}

TEST_F(SettingsFile, BooleanWords) {
    const struct {
        const char* text;
        u32 result, value;
    } cases[] = {
        {"0", 0, 0},  {"n", 0, 0},     {"N", 0, 0},     {"no", 0, 0},
        {"NO", 0, 0}, {"false", 0, 0}, {"1", 0, 1},     {"y", 0, 1},
        {"Y", 0, 1},  {"yes", 0, 1},   {"True", 0, 1},  {" \t1 trailing", 0, 1},
        {"", 22, 9},  {"2", 22, 9},    {"nope", 22, 9}, {"yess", 22, 9},
        {"t", 22, 9},
    };
    for (const auto& c : cases) {
        u32 value = 9;
        EXPECT_EQ(c.result, setting_bool_parse(c.text, &value)) << c.text;
        EXPECT_EQ(c.value, value) << c.text;
        EXPECT_EQ(c.result, setting_bool_parse(c.text, nullptr)) << c.text;
    }
}

TEST_F(SettingsFile, SizeLimits) {
    const std::string line = "UseLastIP=0\n";
    std::string exact(SETTINGS_FILE_MAX - line.size(), '\n');
    exact += line;
    ASSERT_EQ((size_t)SETTINGS_FILE_MAX, exact.size());
    EXPECT_EQ(0u, load("exact.ini", exact));
    EXPECT_EQ(0, process_settings.use_last_ip);

    test_settings_reset();
    EXPECT_EQ(7u, load("over.ini", "\n" + exact));
    EXPECT_EQ(1, process_settings.use_last_ip) << "a refused file changes nothing";
    EXPECT_EQ(nullptr, process_settings.file_path);

    EXPECT_EQ(10002u, load("empty.ini", ""));
    EXPECT_EQ(2u, load_path(dir.path("missing.ini")));
    EXPECT_EQ(nullptr, process_settings.file_path);
    EXPECT_EQ(22u, config_file_set(nullptr));
}

TEST_F(SettingsFile, SameFileTwiceIsUnchangedUntilRewritten) {
    ASSERT_EQ(0u, load("lib.ini", "UseLastIP=0\nServers=first\n"));
    EXPECT_EQ(SETTING_UNCHANGED, load_path(dir.path("lib.ini")));
    // Rewritten with a new last-write time: read again, and only the keys it
    // names change.
    write_file(dir.path("lib.ini"), "Servers=second\n");
    set_mtime(dir.path("lib.ini"), 1000000000, 0);
    EXPECT_EQ(0u, load_path(dir.path("lib.ini")));
    EXPECT_EQ("second", text_of(process_settings.servers));
    EXPECT_EQ(0, process_settings.use_last_ip);
    EXPECT_EQ((1000000000ull + 11644473600ull) * 10000000ull, process_settings.file_time);
    // Rewritten within the same second, or with the very same time but
    // another size: read again as well.
    write_file(dir.path("lib.ini"), "Servers=same second\n");
    set_mtime(dir.path("lib.ini"), 1000000000, 500000000);
    EXPECT_EQ(0u, load_path(dir.path("lib.ini")));
    EXPECT_EQ("same second", text_of(process_settings.servers));
    write_file(dir.path("lib.ini"), "Servers=same time\n");
    set_mtime(dir.path("lib.ini"), 1000000000, 500000000);
    EXPECT_EQ(0u, load_path(dir.path("lib.ini")));
    EXPECT_EQ("same time", text_of(process_settings.servers));
    EXPECT_EQ(SETTING_UNCHANGED, load_path(dir.path("lib.ini")));
    // Another file is another load, whatever its time.
    write_file(dir.path("other.ini"), "Servers=third\n");
    set_mtime(dir.path("other.ini"), 1000000000, 0);
    EXPECT_EQ(0u, load_path(dir.path("other.ini")));
    EXPECT_EQ("third", text_of(process_settings.servers));
}

TEST_F(SettingsFile, CallbackThreadSettingOnlyWhileNoUserExists) {
    ASSERT_EQ(0u, runtime_acquire());
    EXPECT_EQ(0u, load("a.ini", "UseCallbackThread=0\n"));
    EXPECT_EQ(1, process_settings.use_callback_thread);
    runtime_release();
    EXPECT_EQ(0u, load("b.ini", "UseCallbackThread=0\n"));
    EXPECT_EQ(0, process_settings.use_callback_thread);
}

TEST_F(SettingsFile, IdentifierFilesBeside) {
    write_file(dir.path("lib.client_id"), "client-1");
    write_file(dir.path("lib.uuid"), "0f3c9c4e-1111-2222-3333-444455556666");
    ASSERT_EQ(0u, load("lib.ini", "\n"));
    EXPECT_EQ("client-1", text_of(process_settings.client_id));
    EXPECT_EQ("0f3c9c4e-1111-2222-3333-444455556666", text_of(process_settings.uuid));

    // A known uuid is not read again; an unsafe or over-long client
    // identifier is not used and the stored one stays.
    const struct {
        const char* name;
        std::string client_id;
    } refused[] = {
        {"ends in CR LF", "client-2\r\n"},
        {"2049 bytes", std::string(2049, 'c')},
        {"line break inside", "client\nX-Other: 1"},
    };
    for (const auto& r : refused) {
        ScratchDir other;
        write_file(other.path("lib.client_id"), r.client_id);
        write_file(other.path("lib.uuid"), "another");
        write_file(other.path("lib.ini"), "\n");
        ASSERT_EQ(0u, load_path(other.path("lib.ini"))) << r.name;
        EXPECT_EQ("client-1", text_of(process_settings.client_id)) << r.name;
        EXPECT_EQ("0f3c9c4e-1111-2222-3333-444455556666", text_of(process_settings.uuid)) << r.name;
    }
    ScratchDir third;
    write_file(third.path("lib.client_id"), std::string(2048, 'd'));
    write_file(third.path("lib.ini"), "\n");
    ASSERT_EQ(0u, load_path(third.path("lib.ini")));
    EXPECT_EQ(std::string(2048, 'd'), text_of(process_settings.client_id));
}

#if !defined(_WIN32)
// Runs call on a thread of its own and says whether it returned within a few
// seconds. One that is still waiting then is released by opening the FIFO
// for reading and writing, which completes any open of it that waits, until
// it returns; it counts as blocked.
bool returns_without_waiting(const std::string& fifo, const std::function<u32()>& call,
                             u32* result) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        *result = call();
        done = true;
    });
    const std::chrono::milliseconds step(5);
    bool waited = !eventually([&] { return done.load(); }, std::chrono::seconds(5), step);
    eventually(
        [&] {
            if (done) return true;
            int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) close(fd);
            return false;
        },
        no_budget, step);
    worker.join();
    return !waited;
}

// A FIFO under the name of the settings file or of a file beside it would
// block its reader until some process opens it for writing: at attach, or
// inside option 11 under global_lock. It is refused at once like any file
// that is not a regular file, and nothing changes.
TEST_F(SettingsFile, FifoUnderAnyOfItsNamesIsRefusedWithoutWaiting) {
    const struct {
        const char* fifo;  // the name made a FIFO; lib.ini otherwise holds "UseLastIP=0"
        bool settings_loaded_first;
        bool ipv4_read;  // the call: last_ip_file_read, else the load of lib.ini
        u32 result;
    } cases[] = {
        {"lib.ini", false, false, 13},
        {"lib.client_id", false, false, 0},
        {"lib.uuid", false, false, 0},
        {"lib.ipv4", true, true, 13},
    };
    for (const auto& c : cases) {
        test_settings_reset();
        ScratchDir d;
        const std::string ini = d.path("lib.ini");
        if (std::string(c.fifo) != "lib.ini") write_file(ini, "UseLastIP=0\n");
        if (c.settings_loaded_first) {
            ASSERT_EQ(0u, load_path(ini)) << c.fifo;
        }
        ASSERT_EQ(0, mkfifo(d.path(c.fifo).c_str(), 0600)) << c.fifo;
        u32 result = 99;
        auto call = [&]() -> u32 {
            return c.ipv4_read ? last_ip_file_read(nullptr) : load_path(ini);
        };
        EXPECT_TRUE(returns_without_waiting(d.path(c.fifo), call, &result)) << c.fifo;
        EXPECT_EQ(c.result, result) << c.fifo;
        bool refused_settings = std::string(c.fifo) == "lib.ini";
        os_lock_enter(global_lock);
        EXPECT_EQ(nullptr, process_settings.client_id) << c.fifo;
        EXPECT_EQ(nullptr, process_settings.uuid) << c.fifo;
        EXPECT_EQ(refused_settings ? 1 : 0, process_settings.use_last_ip) << c.fifo;
        EXPECT_EQ(refused_settings, process_settings.file_path == nullptr) << c.fifo;
        os_lock_leave(global_lock);
    }
}

std::string cut_path;

void cut_to_nothing(const os_wchar*) { ASSERT_EQ(0, truncate(cut_path.c_str(), 0)); }

// Another process may cut the settings file short while it is parsed; the
// parse goes on over the content as it was read, and the host sees no fault
// (a parse over a shared mapping of the file would touch pages that are
// gone, which raises SIGBUS).
TEST_F(SettingsFile, FileCutShortWhileLoadingIsParsedAsItWasRead) {
    std::string content =
        "Servers=from the file\n" + std::string(64 * 1024, '#') + "\nUseLastIP=0\n";
    cut_path = dir.path("lib.ini");
    write_file(cut_path, content);
    settings_file_set_read_hook(cut_to_nothing);
    u32 result = load_path(cut_path);
    settings_file_set_read_hook(nullptr);
    EXPECT_EQ(0u, result);
    EXPECT_EQ("from the file", text_of(process_settings.servers));
    EXPECT_EQ(0, process_settings.use_last_ip);
    EXPECT_EQ("", read_file(cut_path)) << "the hook did cut the file";
}
#endif

}  // namespace
