// The settings file beside the library: its grammar, its limits, reloads,
// and the identifier files read with it.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/settings_block.h"
#include "config/settings_file.h"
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
        {"yes", "UseSecureConnection=Yes", [] { return std::to_string(process_settings.use_secure_connection); }, "1"},
        {"AutoConfigServer", "AutoConfigServer=0", [] { return std::to_string(process_settings.auto_config_server); }, "0"},
        {"RandomizeDNSNames", "RandomizeDNSNames=TRUE", [] { return std::to_string(process_settings.randomize_dns_names); }, "1"},
        {"CertificateValidation", "CertificateValidation=0", [] { return std::to_string(tls_validation_enabled()); }, "0"},
        {"proxy with scheme", "ProxyName=http://proxy.local:3128", [] { return text_of(process_settings.proxy_name); }, "proxy.local:3128"},
        {"proxy with capital scheme", "ProxyName=HTTP://p:1", [] { return text_of(process_settings.proxy_name); }, "p:1"},
        {"scheme and one character", "ProxyName=http://p", [] { return text_of(process_settings.proxy_name); }, "http://p"},
        {"empty proxy clears", "ProxyName=p:1\nProxyName=", [] { return text_of(process_settings.proxy_name); }, "<unset>"},
        {"proxy user", "ProxyUser=alice", [] { return text_of(process_settings.proxy_user); }, "alice"},
        {"proxy password", "ProxyPass=s3cret\nProxyPass=other", [] { return text_of(process_settings.proxy_pass); }, "other"},
        {"empty bootstrap keeps", "BootstrapServer=boot.local\nBootstrapServer=", [] { return text_of(process_settings.bootstrap_server); }, "boot.local"},
        {"empty servers clears", "Servers=a,b\nServers=", [] { return text_of(process_settings.servers); }, "<unset>"},
        {"hash and quotes are value", "Servers=\"a#b\" # c", [] { return text_of(process_settings.servers); }, "\"a#b\" # c"},
        {"value of 4069 bytes skipped", "Servers=" + long_value, [] { return text_of(process_settings.servers); }, "<unset>"},
        {"value of 4068 bytes kept", "Servers=" + longest_value, [] { return text_of(process_settings.servers); }, longest_value},
        {"unknown key", "Unknown=1\nServers=s", [] { return text_of(process_settings.servers); }, "s"},
    };
    for (const GrammarCase& c : cases) {
        test_settings_reset();
        tls_validation_set(1);
        ASSERT_EQ(0u, load(std::string("case") + std::to_string(&c - cases) + ".ini", c.content)) << c.name;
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
        {"0", 0, 0}, {"n", 0, 0}, {"N", 0, 0}, {"no", 0, 0}, {"NO", 0, 0}, {"false", 0, 0},
        {"1", 0, 1}, {"y", 0, 1}, {"Y", 0, 1}, {"yes", 0, 1}, {"True", 0, 1}, {" \t1 trailing", 0, 1},
        {"", 22, 9}, {"2", 22, 9}, {"nope", 22, 9}, {"yess", 22, 9}, {"t", 22, 9},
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
    EXPECT_EQ(1000000000u, process_settings.file_time);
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

}  // namespace
