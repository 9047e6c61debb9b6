// The configuration document: server lists and host-name rules, the bounds
// on the body, members of the wrong type, and the service sets.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "config/service_set.h"
#include "discovery/config_document.h"
#include "discovery/config_keys.h"
#include "discovery/testing.h"
#include "support/library_state.h"

namespace {

class ConfigDocument : public ::testing::Test {
protected:
    void SetUp() override {
        test_settings_reset();
        config_keys_test_reset();
        out.server_add = &ConfigDocument::add;
        out.context = this;
        out.local_services = &local;
        out.remote_services = &remote;
    }
    void TearDown() override {
        service_set_free(local);
        service_set_free(remote);
        config_keys_test_reset();
    }
    static u32 add(void* context, const char* name, u32 tier) {
        static_cast<ConfigDocument*>(context)->names.emplace_back(name, tier);
        return 0;
    }
    u32 parse(const std::string& doc) {
        return config_document_parse(reinterpret_cast<const u8*>(doc.data()), doc.size(), &out);
    }
    static bool has(hash_table* set, const char* name) {
        return set && service_set_match(set, name);
    }

    config_document_out out{};
    hash_table* local = nullptr;
    hash_table* remote = nullptr;
    std::vector<std::pair<std::string, u32>> names;
};

TEST_F(ConfigDocument, TierOneNamesComeFirstAndEveryUsableNameInArrayOrder) {
    ASSERT_EQ(0u, parse(R"({"servers": ["a.test", "10.0.0.7", "a.test"],
                           "serversDovel": ["d1.test", "d2.test"]})"));
    const std::vector<std::pair<std::string, u32>> expected = {
        {"d1.test", 1}, {"d2.test", 1}, {"a.test", 0}, {"10.0.0.7", 0}, {"a.test", 0}};
    EXPECT_EQ(expected, names);
}

TEST_F(ConfigDocument, NamesThatBreakTheHostNameRulesAreSkipped) {
    const std::string longest(255, 'a');
    const std::string too_long(256, 'b');
    std::string doc = "{\"servers\": [\"" + too_long + "\", \"" + longest +
                      "\", \"under_score.test\", \"\", \"sp ace\", \"caf\\u00e9.test\", 7, null, "
                      "[\"nested.test\"], \"Mixed-Case.0-9.test\"]}";
    ASSERT_EQ(0u, parse(doc));
    const std::vector<std::pair<std::string, u32>> expected = {{longest, 0},
                                                               {"Mixed-Case.0-9.test", 0}};
    EXPECT_EQ(expected, names);
}

TEST_F(ConfigDocument, ServersMissingOrOfAnotherTypeEndsTheReadButKeepsTierOne) {
    struct Case {
        const char* doc;
        u32 result;
    };
    const Case cases[] = {
        {R"({"serversDovel": ["d.test"], "benchmarkInterval": 9, "localServices": ["q"]})", 2},
        {R"({"serversDovel": ["d.test"], "servers": "a.test", "benchmarkInterval": 9,
             "localServices": ["q"]})",
         2},
        {R"({"serversDovel": ["d.test"], "servers": {"a": 1}, "benchmarkInterval": 9})", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doc);
        names.clear();
        config_keys_test_reset();
        EXPECT_EQ(c.result, parse(c.doc));
        ASSERT_EQ(1u, names.size());
        EXPECT_EQ("d.test", names[0].first);
        for (u32 i = 0; i < CONFIG_KEY_COUNT; i++) EXPECT_EQ(0, config_key_present[i]) << i;
        EXPECT_EQ(nullptr, local);
    }
}

TEST_F(ConfigDocument, BodiesThatAreNoDocumentAreRefusedWithNothingRead) {
    const char* docs[] = {"",
                          "not json",
                          "{\"servers\": [\"a.test\"]",
                          "\"servers\"",
                          "42",
                          "{\"servers\": [\"a\\u0000b\"]}"};
    for (const char* d : docs) {
        SCOPED_TRACE(d);
        EXPECT_EQ(22u, parse(d));
    }
    EXPECT_TRUE(names.empty());
    // A JSON array is a document without "servers".
    EXPECT_EQ(2u, parse("[\"a.test\"]"));
    EXPECT_TRUE(names.empty());
}

TEST_F(ConfigDocument, TheBodyCapAndTheNestingLimitBoundTheRead) {
    // A document of exactly 64 MiB is read; one byte more is refused unread.
    const std::string head = "{\"servers\": [\"a.test\"], \"pad\": \"";
    std::string doc = head + std::string(CONFIG_DOCUMENT_MAX - head.size() - 2, 'x') + "\"}";
    ASSERT_EQ((size_t)CONFIG_DOCUMENT_MAX, doc.size());
    EXPECT_EQ(0u, parse(doc));
    EXPECT_EQ(1u, names.size());
    doc.insert(doc.size() - 2, "x");
    EXPECT_EQ(22u, parse(doc));
    EXPECT_EQ(1u, names.size());

    // Nesting far beyond the parser's depth limit fails cleanly; moderate
    // nesting in an unknown member is read past.
    std::string deep = "{\"servers\": [\"b.test\"], \"x\": " + std::string(100000, '[') +
                       std::string(100000, ']') + "}";
    EXPECT_EQ(22u, parse(deep));
    std::string moderate =
        "{\"servers\": [\"c.test\"], \"x\": " + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_EQ(0u, parse(moderate));
    ASSERT_EQ(2u, names.size());
    EXPECT_EQ("c.test", names[1].first);
}

TEST_F(ConfigDocument, ServiceSetsFollowWhichMembersThereAre) {
    struct Case {
        const char* doc;
        std::vector<const char*> local_has;   // empty: no local set
        std::vector<const char*> remote_has;  // empty: no remote set
    };
    const Case cases[] = {
        // Neither "localServices" nor "serversDovel": "onlineServices" fills
        // the local set and "remoteServices" is not read.
        {R"({"servers": ["a"], "onlineServices": ["on1", "on2"], "remoteServices": ["r"]})",
         {"on1", "on2"},
         {}},
        // "localServices" there: "remoteServices" is read, "onlineServices" not.
        {R"({"servers": ["a"], "localServices": ["l1", "l1", 5, "l2"], "remoteServices": ["r"],
             "onlineServices": ["on"]})",
         {"l1", "l2"},
         {"r"}},
        // An empty "localServices" leaves no set but still counts as there.
        {R"({"servers": ["a"], "localServices": [], "remoteServices": ["r"],
             "onlineServices": ["on"]})",
         {},
         {"r"}},
        // "serversDovel" there: "remoteServices" is read.
        {R"({"servers": ["a"], "serversDovel": ["d"], "remoteServices": ["r1", "r2"],
             "onlineServices": ["on"]})",
         {},
         {"r1", "r2"}},
        // A "localServices" of another type counts as absent.
        {R"({"servers": ["a"], "localServices": "l1", "remoteServices": ["r"],
             "onlineServices": ["on"]})",
         {"on"},
         {}},
        // Only non-strings: no set.
        {R"({"servers": ["a"], "onlineServices": [1, true, null]})", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doc);
        service_set_free(local);
        service_set_free(remote);
        local = remote = nullptr;
        ASSERT_EQ(0u, parse(c.doc));
        if (c.local_has.empty()) {
            EXPECT_EQ(nullptr, local);
        } else {
            ASSERT_NE(nullptr, local);
            EXPECT_EQ(c.local_has.size(), local->count);
            for (const char* n : c.local_has) EXPECT_TRUE(has(local, n)) << n;
        }
        if (c.remote_has.empty()) {
            EXPECT_EQ(nullptr, remote);
        } else {
            ASSERT_NE(nullptr, remote);
            EXPECT_EQ(c.remote_has.size(), remote->count);
            for (const char* n : c.remote_has) EXPECT_TRUE(has(remote, n)) << n;
        }
    }
}

TEST_F(ConfigDocument, ALaterDocumentReplacesTheSetsItGives) {
    ASSERT_EQ(0u, parse(R"({"servers": [], "localServices": ["old"], "remoteServices": ["r"]})"));
    ASSERT_EQ(0u, parse(R"({"servers": ["a"], "localServices": ["new"]})"));
    ASSERT_NE(nullptr, local);
    EXPECT_TRUE(has(local, "new"));
    EXPECT_FALSE(has(local, "old"));
    ASSERT_NE(nullptr, remote);  // not given again: the earlier set stays
    EXPECT_TRUE(has(remote, "r"));
}

}  // namespace
