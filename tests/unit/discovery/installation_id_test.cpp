// The installation identifier: which answers are taken, and where the
// identifier goes (the settings, the "uuid" file, the identity lines).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/global_lock.h"
#include "config/server_config.h"
#include "config/settings_block.h"
#include "config/settings_file.h"
#include "discovery/installation_id.h"
#include "runtime/runtime.h"
#include "support/library_state.h"
#include "support/scratch_dir.h"
#include "tarvex.h"

namespace {

const std::string kId = "0a1B2c3D-4e5F-6789-abcd-EF0123456789";

// A response that owns a copy of the body.
struct Answer {
    response resp{};
    Answer(const std::string& body, u32 kind) {
        resp.body = static_cast<uint8_t*>(malloc(body.size() + 1));
        memcpy(resp.body, body.data(), body.size());
        resp.body_length = static_cast<u32>(body.size());
        resp.body_kind = kind;
    }
    ~Answer() { free(resp.body); }
};

std::string parsed(const std::string& body, u32 kind = TARVEX_BODY_JSON) {
    Answer a(body, kind);
    char* text = reinterpret_cast<char*>(1);
    u32 rc = genid_answer_parse(&a.resp, &text);
    std::string s = rc == 0 && text ? text : "<none>";
    if (rc != 0) {
        EXPECT_EQ(nullptr, text);
    }
    free(text);
    return s;
}

TEST(InstallationId, OnlyThirtySixLettersDigitsAndHyphensAreAnIdentifier) {
    struct Case {
        std::string text;
        u32 result;
    };
    const Case cases[] = {
        {kId, 0},
        {std::string(36, '-'), 0},
        {kId.substr(1), 22},                // 35
        {kId + "0", 22},                    // 37
        {kId.substr(0, 33) + "\r\n ", 22},  // a folded line
        {kId.substr(0, 34) + "\n\t", 22},
        {kId.substr(0, 35) + " ", 22},
        {kId.substr(0, 35) + "_", 22},
        {kId.substr(0, 35) + "\x7f", 22},
        {kId.substr(0, 34) + "\xc3\xa9", 22},
        {std::string(), 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.result, installation_id_check(c.text.data(), c.text.size()));
    }
    EXPECT_EQ(22u, installation_id_check(nullptr, 36));
}

TEST(InstallationId, AnAnswerIsTakenOnlyAsJsonWithAUsableUuidString) {
    EXPECT_EQ(kId, parsed("{\"uuid\": \"" + kId + "\"}"));
    EXPECT_EQ(kId, parsed("{\"other\": 1, \"uuid\": \"" + kId + "\", \"more\": [true]}"));
    // The same body served as text/plain or as any other content type.
    EXPECT_EQ("<none>", parsed("{\"uuid\": \"" + kId + "\"}", TARVEX_BODY_TEXT));
    EXPECT_EQ("<none>", parsed("{\"uuid\": \"" + kId + "\"}", TARVEX_BODY_OTHER));
    const std::string refused[] = {
        "{\"uuid\": \"" + kId.substr(1) + "\"}",
        "{\"uuid\": \"" + kId + "0\"}",
        "{\"uuid\": \"" + kId.substr(0, 33) + "\\r\\n \"}",
        "{\"uuid\": \"" + kId.substr(0, 35) + "\\n\"}",
        "{\"uuid\": \"" + kId.substr(0, 35) + "\\u0000\"}",
        "{\"uuid\": 123456789012345678901234567890123456}",
        "{\"uuid\": [\"" + kId + "\"]}",
        "{\"UUID\": \"" + kId + "\"}",
        "[\"" + kId + "\"]",
        "\"" + kId + "\"",
        kId,
        "",
    };
    for (const std::string& body : refused) {
        SCOPED_TRACE(body);
        EXPECT_EQ("<none>", parsed(body));
    }
    char* text = nullptr;
    EXPECT_EQ(22u, genid_answer_parse(nullptr, &text));
}

class InstallationIdStore : public ::testing::Test {
protected:
    void SetUp() override {
        test_settings_reset();
        test_configs_drop();
    }
    void TearDown() override {
        test_configs_drop();
        test_settings_reset();
    }
    std::string uuid() {
        os_lock_enter(global_lock);
        std::string s = process_settings.uuid ? process_settings.uuid : "<null>";
        os_lock_leave(global_lock);
        return s;
    }
    std::string current_headers() {
        os_lock_enter(global_lock);
        std::string s = current_config && current_config->headers
                            ? std::string(current_config->headers, current_config->headers_len)
                            : "<none>";
        os_lock_leave(global_lock);
        return s;
    }
    ScratchDir dir;
};

TEST_F(InstallationIdStore, TheIdentifierGoesToTheSettingsTheFileAndTheIdentityLines) {
    write_file(dir.path("lib.ini"), "UseLastIP = 0\n");
    os_lock_enter(global_lock);
    ASSERT_EQ(0u, config_file_set(dir.path("lib.ini").c_str()));
    os_lock_leave(global_lock);
    server_config* cfg = server_config_new_from_settings();
    ASSERT_NE(nullptr, cfg);
    os_lock_enter(global_lock);
    current_config = cfg;
    os_lock_leave(global_lock);
    EXPECT_EQ(std::string::npos, current_headers().find("X-Tarvex-UUID"));

    installation_id_adopt(strdup(kId.c_str()));
    EXPECT_EQ(kId, uuid());
    // Exactly the 36 characters: no terminator, no line break.
    EXPECT_EQ(kId, read_file(dir.path("lib.uuid")));
    EXPECT_NE(std::string::npos, current_headers().find("X-Tarvex-UUID: " + kId + "\r\n"));

    // A second identifier replaces both.
    const std::string second = "ffffffff-0000-1111-2222-333333333333";
    installation_id_adopt(strdup(second.c_str()));
    EXPECT_EQ(second, uuid());
    EXPECT_EQ(second, read_file(dir.path("lib.uuid")));
    EXPECT_NE(std::string::npos, current_headers().find("X-Tarvex-UUID: " + second + "\r\n"));
}

TEST_F(InstallationIdStore, WithoutASettingsFileTheIdentifierIsUsedButNoFileIsWritten) {
    installation_id_adopt(strdup(kId.c_str()));
    EXPECT_EQ(kId, uuid());
    EXPECT_TRUE(dir.entries().empty());
    EXPECT_EQ("<none>", current_headers());  // no configuration to rebuild
}

}  // namespace
