// The setters that options and the settings file share, and the header
// value check of identifier texts.
#include <gtest/gtest.h>

#include <string>

#include "config/header_value.h"
#include "config/settings_block.h"
#include "support/library_state.h"
#include "runtime/runtime.h"

namespace {

std::string text_of(const char* text) { return text ? text : "<unset>"; }

class Setters : public ::testing::Test {
protected:
    void SetUp() override {
        test_settings_reset();
        os_lock_enter(global_lock);
    }
    void TearDown() override {
        os_lock_leave(global_lock);
        test_settings_reset();
    }
};

TEST_F(Setters, ProxyName) {
    EXPECT_EQ(SETTING_UNCHANGED, proxy_name_set(nullptr)) << "nothing to clear";
    EXPECT_EQ(0u, proxy_name_set("HTTP://proxy.local:8080"));
    EXPECT_EQ("proxy.local:8080", text_of(process_settings.proxy_name));
    EXPECT_EQ(SETTING_UNCHANGED, proxy_name_set("http://proxy.local:8080"))
        << "same after the scheme is dropped";
    EXPECT_EQ(SETTING_UNCHANGED, proxy_name_set("proxy.local:8080"));
    EXPECT_EQ(0u, proxy_name_set("http://p"));
    EXPECT_EQ("http://p", text_of(process_settings.proxy_name)) << "8 characters keep the scheme";
    EXPECT_EQ(0u, proxy_name_set(std::string(261, 'h').c_str()));
    EXPECT_EQ(22u, proxy_name_set(("http://" + std::string(262, 'h')).c_str()));
    EXPECT_EQ(std::string(261, 'h'), text_of(process_settings.proxy_name));
    EXPECT_EQ(0u, proxy_name_set(""));
    EXPECT_EQ(nullptr, process_settings.proxy_name);
    EXPECT_EQ(0u, proxy_name_set("")) << "clearing an empty value is still 0";
    EXPECT_EQ(0u, proxy_name_set("p:1"));
    EXPECT_EQ(0u, proxy_name_set(nullptr));
    EXPECT_EQ(nullptr, process_settings.proxy_name);
}

TEST_F(Setters, ProxyUserAndPassword) {
    EXPECT_EQ(SETTING_UNCHANGED, proxy_user_set(nullptr));
    EXPECT_EQ(0u, proxy_user_set("http://user-is-not-a-url"));
    EXPECT_EQ("http://user-is-not-a-url", text_of(process_settings.proxy_user));
    EXPECT_EQ(SETTING_UNCHANGED, proxy_user_set("http://user-is-not-a-url"));
    EXPECT_EQ(0u, proxy_password_set(std::string(300, 'p').c_str())) << "no length limit";
    EXPECT_EQ(0u, proxy_password_set("other"));
    EXPECT_EQ(SETTING_UNCHANGED, proxy_password_set("other"));
    EXPECT_EQ(0u, proxy_password_set(""));
    EXPECT_EQ(nullptr, process_settings.proxy_pass);
    EXPECT_EQ(SETTING_UNCHANGED, proxy_password_set(nullptr));
}

TEST_F(Setters, BootstrapServer) {
    EXPECT_EQ(22u, bootstrap_server_set(nullptr));
    EXPECT_EQ(0u, bootstrap_server_set("boot.local"));
    EXPECT_EQ(SETTING_UNCHANGED, bootstrap_server_set("boot.local"));
    EXPECT_EQ(0u, bootstrap_server_set("Boot.local")) << "case-sensitive";
    EXPECT_EQ(0u, bootstrap_server_set(""));
    EXPECT_EQ("", text_of(process_settings.bootstrap_server)) << "the empty name is stored";
}

TEST(HeaderValueCheck, Table) {
    const struct {
        const char* text;
        u32 expect;
    } cases[] = {
        {"", 0},
        {"0f3c9c4e-1111-2222-3333-444455556666", 0},
        {"with space\tand tab ~!", 0},
        {"folded\r\n continued", 0},
        {"folded\r\n\tcontinued", 0},
        {"folded\n continued", 0},
        {"split\r\nX-Injected: 1", 22},
        {"ends in LF\n", 22},
        {"ends in CR\r", 22},
        {"ends in CR LF\r\n", 22},
        {"CR alone\rx", 22},
        {"LF alone\nx", 22},
        {"del\x7f", 22},
        {"utf8 \xc3\xa9", 22},
        {"nul is the end\0\x01", 0},
        {"\x01", 22},
        {"\x14", 22},
        {"\x15", 22},
        {"\x1b[31m", 22},
        {"\x1f", 22},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expect, header_value_check(c.text)) << c.text;
    EXPECT_EQ(22u, header_value_check(nullptr));
}

}  // namespace
