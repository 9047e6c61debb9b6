// The options through the exported functions: every identifier set and
// read back, the refusals, and which changes start a configuration pass.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "config/server_config.h"
#include "config/settings_block.h"
#include "discovery/config_events.h"
#include "discovery/testing.h"
#include "engine/client.h"
#include "runtime/registry.h"
#include "runtime/runtime.h"
#include "support/engine_fixture.h"
#include "support/service_fixture.h"
#include "support/library_state.h"
#include "support/scratch_dir.h"
#include "tarvex.h"
#include "tls/tls_state.h"
#include "transport/testing.h"

namespace {

// Stands in for the outcome of a configuration pass. The tests record posts instead of running
// passes, so they write the status that the client identifier and CA options look at when they
// decide whether to post.
void set_last_config_status(u32 status) {
    os_lock_enter(global_lock);
    last_config_status = status;
    os_lock_leave(global_lock);
}

std::string stored(char* settings_block::*field) {
    os_lock_enter(global_lock);
    const char* text = process_settings.*field;
    std::string copy = text ? text : "<none>";
    os_lock_leave(global_lock);
    return copy;
}

u8 stored_byte(u8 settings_block::*field) {
    os_lock_enter(global_lock);
    u8 value = process_settings.*field;
    os_lock_leave(global_lock);
    return value;
}

u32 client_flags(tarvex_client* client) {
    // A client's flags are guarded by the client's own lock, not by global_lock.
    os_lock_enter(client->lock);
    u32 flags = client->flags;
    os_lock_leave(client->lock);
    return flags;
}

u32 get_u32(tarvex_client* client, u32 id, int* rc) {
    // The preset value is returned when the option writes nothing; the Getter test relies on this
    // to show that a refused read leaves the output alone.
    u32 value = 0xDEADBEEF;
    *rc = tarvex_get_option(client, id, &value);
    return value;
}

// Every post since the recording began, by type.
std::vector<u32> posts() {
    std::vector<u32> types;
    for (u32 i = 0; i < config_events_test_count(); i++)
        types.push_back(config_events_test_type(i));
    return types;
}

// Expected recordings, compared whole with posts(), so that both the number and the type of the
// events are checked.
const std::vector<u32> no_post;
const std::vector<u32> settings_changed = {CONFIG_EVENT_SETTINGS_CHANGED};

// A host that forwards its own variable arguments, as a C wrapper would.
int forward_option(tarvex_client* client, u32 id, ...) {
    va_list args;
    va_start(args, id);
    // The callee reads from the list, so after this call args may only be ended, not read again.
    int rc = tarvex_set_optionv(client, id, args);
    va_end(args);
    return rc;
}

// Starts and ends each test with default process settings and no configuration, because the
// options under test change state that the whole process shares.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_attach();
        test_settings_reset();
        test_config_clear();
        // Begins an empty recording in which each post is answered with 0. It comes last, so
        // nothing posted by the resets above can be counted.
        config_events_test_record(0);
    }
    void TearDown() override {
        // Back to the test processes' default: posts recorded, no pass.
        config_events_test_record(0);
        os_lock_enter(global_lock);
        // This flag and the certificate validation switch are kept outside process_settings, so
        // each is put back on its own.
        global_flags &= ~(u32)RUNTIME_PLAIN_UPLOADS;
        os_lock_leave(global_lock);
        tls_validation_set(1);
        test_config_clear();
        test_settings_reset();
    }
};

// The same with one client, made before the recording starts.
class ClientOptionsTest : public OptionsTest {
protected:
    void SetUp() override {
        OptionsTest::SetUp();
        ASSERT_EQ(tarvex_init(&client), 0);
        // Begins the recording anew, so that anything posted while the client was made does not
        // count in the test.
        config_events_test_record(0);
    }
    void TearDown() override {
        // The client goes before the base class resets the settings and the configuration it was
        // made under. It is NULL when tarvex_init failed in SetUp.
        if (client) tarvex_uninit(client);
        OptionsTest::TearDown();
    }
    tarvex_client* client = nullptr;
};

// There are two kinds of refusal: 38 for identifiers 7, 8 and 15, and 22 for the others listed.
// The handle makes no difference, and nothing is posted.
TEST_F(ClientOptionsTest, RefusedIdentifiers) {
    struct refused {
        u32 id;
        int rc;
    } cases[] = {
        {0, 22},           {5, 22},           {22, 22}, {31, 22}, {34, 22},
        {0x80000000u, 22}, {0xFFFFFFFFu, 22}, {7, 38},  {8, 38},  {15, 38},
    };
    for (const refused& c : cases) {
        EXPECT_EQ(tarvex_set_option(nullptr, c.id, 1u), c.rc) << c.id;
        EXPECT_EQ(tarvex_set_option(client, c.id, 1u), c.rc) << c.id;
    }
    EXPECT_EQ(posts(), no_post);
}

TEST_F(ClientOptionsTest, ClientOptionsNeedAClientAndCallbackThreadRefusesOne) {
    EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_UPLOAD_OWNS_DATA, 1u), 22);
    EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_UPLOAD_TIMEOUT, 5u), 22);
    EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_FIXED_SERVER, "127.0.0.1:80"), 22);
    // The casts matter in a variable argument list: the callee fetches each argument by its type,
    // and a bare nullptr would arrive as void* instead of a callback pointer.
    EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_UPLOAD_RELEASE,
                                (tarvex_release_callback) nullptr, (void*)nullptr),
              22);
    // The same option is refused for two reasons: 22 for naming a client at all, and 16 below for
    // being set without a handle while a client exists.
    EXPECT_EQ(tarvex_set_option(client, TARVEX_OPT_USE_CALLBACK_THREAD, 0u), 22);
    // While a client exists the runtime has users: the setting stays.
    EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_USE_CALLBACK_THREAD, 0u), 16);
    EXPECT_EQ(stored_byte(&settings_block::use_callback_thread), 1);
}

TEST_F(OptionsTest, CallbackThreadSettingWithoutUsers) {
    ASSERT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_USE_CALLBACK_THREAD, 0u), 0);
    EXPECT_EQ(stored_byte(&settings_block::use_callback_thread), 0);
    // Any value other than 0 is stored as 1.
    ASSERT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_USE_CALLBACK_THREAD, 7u), 0);
    EXPECT_EQ(stored_byte(&settings_block::use_callback_thread), 1);
    EXPECT_EQ(posts(), no_post);
}

TEST_F(OptionsTest, TextSettingsPostOnlyWhenChanged) {
    struct text_option {
        u32 id;
        char* settings_block::*field;
    } cases[] = {
        {TARVEX_OPT_PROXY_NAME, &settings_block::proxy_name},
        {TARVEX_OPT_PROXY_USER, &settings_block::proxy_user},
        {TARVEX_OPT_PROXY_PASS, &settings_block::proxy_pass},
        {TARVEX_OPT_BOOTSTRAP_SERVER, &settings_block::bootstrap_server},
    };
    for (const text_option& c : cases) {
        // A fresh recording for each option, so that the counts below start from nothing.
        config_events_test_record(0);
        EXPECT_EQ(tarvex_set_option(nullptr, c.id, "proxy.test:3128"), 0) << c.id;
        EXPECT_EQ(stored(c.field), "proxy.test:3128") << c.id;
        EXPECT_EQ(posts(), settings_changed) << c.id;
        // The same text again: unchanged, so 0 and no pass.
        EXPECT_EQ(tarvex_set_option(nullptr, c.id, "proxy.test:3128"), 0) << c.id;
        EXPECT_EQ(posts(), settings_changed) << c.id;
        // The handle plays no part.
        EXPECT_EQ(tarvex_set_option(nullptr, c.id, "other.test"), 0) << c.id;
        EXPECT_EQ(posts().size(), 2u) << c.id;
    }

    // Setter errors come back as they are, without a pass.
    config_events_test_record(0);
    std::string too_long(262, 'p');
    // A text that is too long leaves the previous one in place instead of storing a shortened
    // copy.
    EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_PROXY_NAME, too_long.c_str()), 22);
    EXPECT_EQ(stored(&settings_block::proxy_name), "other.test");
    // NULL is refused for the bootstrap server, while for the proxy name further down it is a
    // valid way to clear the setting.
    EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_BOOTSTRAP_SERVER, (const char*)nullptr), 22);
    EXPECT_EQ(posts(), no_post);
    // NULL clears the proxy name: a change.
    EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_PROXY_NAME, (const char*)nullptr), 0);
    EXPECT_EQ(stored(&settings_block::proxy_name), "<none>");
    EXPECT_EQ(posts(), settings_changed);
}

// The answers 114 and 115 from posting count as success and become 0; 12 and 20024 are handed to
// the caller unchanged.
TEST_F(OptionsTest, PostResults) {
    struct post_case {
        u32 posted;  // what posting answers
        int rc;      // what the option gives
    } cases[] = {{0, 0}, {114, 0}, {115, 0}, {12, 12}, {20024, 20024}};
    int n = 0;
    for (const post_case& c : cases) {
        config_events_test_record(c.posted);
        // Each round needs a name of its own: setting the text that is already stored posts
        // nothing, and the answer under test would never be asked for.
        std::string name = "bootstrap" + std::to_string(n++) + ".test";
        EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_BOOTSTRAP_SERVER, name.c_str()), c.rc)
            << c.posted;
        // The setting has changed whatever posting answered.
        EXPECT_EQ(stored(&settings_block::bootstrap_server), name);
        EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_RECONFIGURE), c.rc) << c.posted;
        // One post came from the changed name and one from TARVEX_OPT_RECONFIGURE, which posts
        // without any setting having changed.
        EXPECT_EQ(posts().size(), 2u);
    }
}

TEST_F(OptionsTest, ProxyInOneStep) {
    ASSERT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_PROXY, "proxy.test:8080", "user", "secret"), 0);
    EXPECT_EQ(stored(&settings_block::proxy_name), "proxy.test:8080");
    EXPECT_EQ(stored(&settings_block::proxy_user), "user");
    EXPECT_EQ(stored(&settings_block::proxy_pass), "secret");
    // Three settings change in one call, yet there is a single post.
    EXPECT_EQ(posts(), settings_changed);

    config_events_test_record(0);
    EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_PROXY, "proxy.test:8080", "user", "secret"), 0);
    EXPECT_EQ(posts(), no_post);
    // A difference in one of the three texts is enough to post.
    EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_PROXY, "proxy.test:8080", "other", "secret"),
              0);
    EXPECT_EQ(stored(&settings_block::proxy_user), "other");
    EXPECT_EQ(posts(), settings_changed);

    config_events_test_record(0);
    std::string too_long(262, 'p');
    // The call applies whole or not at all: with the name refused, the valid user "u2" is not
    // stored either.
    EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_PROXY, too_long.c_str(), "u2", "p2"), 22);
    EXPECT_EQ(stored(&settings_block::proxy_name), "proxy.test:8080");
    EXPECT_EQ(stored(&settings_block::proxy_user), "other");
    EXPECT_EQ(posts(), no_post);
}

TEST_F(OptionsTest, SettingsFile) {
    ScratchDir scratch;
    std::string path = scratch.path("tarvex.ini");
    write_file(path, "UseLastIP = no\nBootstrapServer = boot.test\n");
    ASSERT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_CONFIG_FILE, path.c_str()), 0);
    // Both lines of the file took effect: "no" became 0, where the default is 1.
    EXPECT_EQ(stored_byte(&settings_block::use_last_ip), 0);
    EXPECT_EQ(stored(&settings_block::bootstrap_server), "boot.test");
    // Loading a file posts an event type of its own, not the one that the single settings post.
    EXPECT_EQ(posts(), std::vector<u32>{CONFIG_EVENT_APPLICATION_INIT});
    // The same file, untouched: 0 and no pass.
    EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_CONFIG_FILE, path.c_str()), 0);
    EXPECT_EQ(posts().size(), 1u);
    // A file that is not there: the reader's code, no pass.
    EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_CONFIG_FILE, scratch.path("none.ini").c_str()),
              2);
    // A missing file and a NULL path are told apart by their codes, 2 and 22.
    EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_CONFIG_FILE, (const char*)nullptr), 22);
    EXPECT_EQ(posts().size(), 1u);
}

TEST_F(OptionsTest, ClientIdentifier) {
    // With a last status of 0 there is no failed pass to repeat, so the new identifier is stored
    // without a post.
    set_last_config_status(0);
    ASSERT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_CLIENT_ID, "client-1"), 0);
    EXPECT_EQ(stored(&settings_block::client_id), "client-1");
    EXPECT_EQ(posts(), no_post);

    // A pass refused for the old identifier is retried with the new one.
    set_last_config_status(20030);
    ASSERT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_CLIENT_ID, "client-2"), 0);
    EXPECT_EQ(stored(&settings_block::client_id), "client-2");
    EXPECT_EQ(posts(), settings_changed);

    // Texts that could break a header line are refused and change nothing.
    config_events_test_record(0);
    // The refused texts hold a CR LF pair, a line feed at the end, bytes outside ASCII and the DEL
    // character.
    const char* unsafe[] = {"a\r\nb", "a\n", "caf\xc3\xa9", "a\x7f"};
    for (const char* text : unsafe) {
        EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_CLIENT_ID, text), 22) << text;
    }
    EXPECT_EQ(stored(&settings_block::client_id), "client-2");
    EXPECT_EQ(posts(), no_post);

    set_last_config_status(0);
    // NULL passes the check and removes the identifier.
    EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_CLIENT_ID, (const char*)nullptr), 0);
    EXPECT_EQ(stored(&settings_block::client_id), "<none>");
}

TEST_F(OptionsTest, ClientIdentifierReachesTheCurrentConfiguration) {
    // The configuration exists before the identifier is set, so this shows that the option also
    // updates the header text of a configuration already in use, not just the setting for later
    // ones.
    test_config_install(test_config_new(10, 0, false));
    ASSERT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_CLIENT_ID, "client-hdr"), 0);
    os_lock_enter(global_lock);
    server_config* config = current_config;
    // The reference is taken under the lock, so the configuration stays alive while its headers
    // are read after the lock is left. It is given back at the end of the test.
    server_config_ref(config);
    os_lock_leave(global_lock);
    ASSERT_NE(config, nullptr);
    // Built from the stored length, so the header text is not assumed to end with a zero byte.
    std::string headers(config->headers ? config->headers : "", config->headers_len);
    EXPECT_NE(headers.find("client-hdr"), std::string::npos) << headers;
    server_config_unref(config);
}

TEST_F(OptionsTest, CaLocationsPostAfterAFailedPass) {
    const u32 ids[] = {TARVEX_OPT_CA_FILE, TARVEX_OPT_CA_DIR};
    for (u32 id : ids) {
        config_events_test_record(0);
        set_last_config_status(0);
        EXPECT_EQ(tarvex_set_option(nullptr, id, "/tmp/ca.pem"), 0) << id;
        EXPECT_EQ(posts(), no_post) << id;
        // From here on a failed pass is on record, and both calls post: the first repeats the path
        // already set and the second clears it, which makes the two posts expected below.
        set_last_config_status(30020);
        // Posted whether or not the location changed.
        EXPECT_EQ(tarvex_set_option(nullptr, id, "/tmp/ca.pem"), 0) << id;
        EXPECT_EQ(tarvex_set_option(nullptr, id, (const char*)nullptr), 0) << id;
        EXPECT_EQ(posts().size(), 2u) << id;
    }
}

// Flags are normalised: 2, 5 and 9 all read back as 1. None of the options in this test posts an
// event.
TEST_F(OptionsTest, ProcessFlags) {
    ASSERT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_USE_LAST_IP, 0u), 0);
    EXPECT_EQ(stored_byte(&settings_block::use_last_ip), 0);
    ASSERT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_USE_LAST_IP, 2u), 0);
    EXPECT_EQ(stored_byte(&settings_block::use_last_ip), 1);

    ASSERT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_RESET_ON_FAILURE, 5u), 0);
    os_lock_enter(global_lock);
    EXPECT_EQ(process_settings.reset_on_failure, 1u);
    os_lock_leave(global_lock);

    ASSERT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_CERT_VALIDATION, 0u), 0);
    // Validation is read through the TLS module, which keeps the switch, and not from
    // process_settings.
    EXPECT_EQ(tls_validation_enabled(), 0u);
    ASSERT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_CERT_VALIDATION, 9u), 0);
    EXPECT_EQ(tls_validation_enabled(), 1u);

    EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_STRONG_CIPHERS, 0u), 0);
    EXPECT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_SESSION_CACHE, 1u), 0);

    // A flag is the low 32 bits of its slot: 0x100000000 is off.
    ASSERT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_SECURE_CONNECTION, 1u), 0);
    ASSERT_EQ(forward_option(nullptr, TARVEX_OPT_SECURE_CONNECTION, (u64)0x100000000ull), 0);
    EXPECT_EQ(stored_byte(&settings_block::use_secure_connection), 0);
    EXPECT_EQ(posts(), no_post);
}

TEST_F(ClientOptionsTest, SecureConnection) {
    int rc;
    EXPECT_EQ(get_u32(nullptr, TARVEX_OPT_SECURE_CONNECTION, &rc), 0u);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(get_u32(client, TARVEX_OPT_SECURE_CONNECTION, &rc), 0u);

    // The client's own flag; the default of new clients stays.
    ASSERT_EQ(tarvex_set_option(client, TARVEX_OPT_SECURE_CONNECTION, 1u), 0);
    EXPECT_TRUE(client_flags(client) & CLIENT_TLS);
    EXPECT_EQ(get_u32(client, TARVEX_OPT_SECURE_CONNECTION, &rc), 1u);
    EXPECT_EQ(get_u32(nullptr, TARVEX_OPT_SECURE_CONNECTION, &rc), 0u);

    // The default of new clients; existing clients keep their flag.
    ASSERT_EQ(tarvex_set_option(client, TARVEX_OPT_SECURE_CONNECTION, 0u), 0);
    ASSERT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_SECURE_CONNECTION, 1u), 0);
    EXPECT_EQ(get_u32(nullptr, TARVEX_OPT_SECURE_CONNECTION, &rc), 1u);
    EXPECT_EQ(get_u32(client, TARVEX_OPT_SECURE_CONNECTION, &rc), 0u);
    // Made after the default was switched on, so it starts with TLS while the older client still
    // reads 0.
    tarvex_client* later = nullptr;
    ASSERT_EQ(tarvex_init(&later), 0);
    EXPECT_EQ(get_u32(later, TARVEX_OPT_SECURE_CONNECTION, &rc), 1u);
    tarvex_uninit(later);

    // "enforceSSL" overrides both.
    os_lock_enter(global_lock);
    // Both the client's flag and the default are 0 at this point, so the 1 read back for each can
    // only come from enforce_ssl.
    process_settings.enforce_ssl = 1;
    process_settings.use_secure_connection = 0;
    os_lock_leave(global_lock);
    EXPECT_EQ(get_u32(client, TARVEX_OPT_SECURE_CONNECTION, &rc), 1u);
    EXPECT_EQ(get_u32(nullptr, TARVEX_OPT_SECURE_CONNECTION, &rc), 1u);
    EXPECT_EQ(posts(), no_post);
}

TEST_F(ClientOptionsTest, UploadOptions) {
    int rc;
    EXPECT_EQ(get_u32(client, TARVEX_OPT_UPLOAD_OWNS_DATA, &rc), 0u);
    // 3 is stored as a flag and reads back as 1.
    ASSERT_EQ(tarvex_set_option(client, TARVEX_OPT_UPLOAD_OWNS_DATA, 3u), 0);
    EXPECT_EQ(get_u32(client, TARVEX_OPT_UPLOAD_OWNS_DATA, &rc), 1u);
    EXPECT_EQ(rc, 0);
    ASSERT_EQ(tarvex_set_option(client, TARVEX_OPT_UPLOAD_OWNS_DATA, 0u), 0);
    EXPECT_EQ(get_u32(client, TARVEX_OPT_UPLOAD_OWNS_DATA, &rc), 0u);

    EXPECT_EQ(get_u32(client, TARVEX_OPT_UPLOADS_PENDING, &rc), 0u);
    EXPECT_EQ(rc, 0);

    // A lambda without captures converts to a plain function pointer, which the callback type
    // needs. It is never called here; only the stored pointer and its context are compared.
    auto release = [](const uint8_t*, void*) {};
    int ctx = 0;
    ASSERT_EQ(tarvex_set_option(client, TARVEX_OPT_UPLOAD_RELEASE, (tarvex_release_callback)release,
                                (void*)&ctx),
              0);
    os_lock_enter(client->lock);
    EXPECT_EQ(client->release_cb, (tarvex_release_callback)release);
    EXPECT_EQ(client->release_ctx, &ctx);
    os_lock_leave(client->lock);
    EXPECT_EQ(posts(), no_post);
}

TEST_F(ClientOptionsTest, UploadTimeBudget) {
    // Seconds are stored as milliseconds in 32 bits. 4294967 s gives 4294967000 ms, which still
    // fits. 4294968 s would need 4294968000 and would wrap to 704 ms, so the largest value is
    // stored instead, and dividing it by 1000 reads back as 4294967. Setting 0 selects 20 seconds,
    // not an endless or empty budget.
    struct budget {
        u32 seconds;
        u32 ms;
        u32 read_back;
    } cases[] = {
        {0, 20000, 20},
        {1, 1000, 1},
        {30, 30000, 30},
        {4294967, 4294967000u, 4294967},
        // Beyond what the field holds: the largest budget, not a wrapped one.
        {4294968, 0xFFFFFFFFu, 4294967},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 4294967},
    };
    for (const budget& c : cases) {
        ASSERT_EQ(tarvex_set_option(client, TARVEX_OPT_UPLOAD_TIMEOUT, c.seconds), 0) << c.seconds;
        os_lock_enter(client->lock);
        EXPECT_EQ(client->upload_timeout_ms, c.ms) << c.seconds;
        os_lock_leave(client->lock);
        int rc;
        EXPECT_EQ(get_u32(client, TARVEX_OPT_UPLOAD_TIMEOUT, &rc), c.read_back) << c.seconds;
        EXPECT_EQ(rc, 0);
    }
}

TEST_F(ClientOptionsTest, PlainUploads) {
    // With a client: its own flag only.
    ASSERT_EQ(tarvex_set_option(client, TARVEX_OPT_PLAIN_UPLOADS, 1u), 0);
    EXPECT_TRUE(client_flags(client) & CLIENT_PLAIN_UPLOADS);
    EXPECT_EQ(stored_byte(&settings_block::use_secure_connection), 0);
    ASSERT_EQ(tarvex_set_option(client, TARVEX_OPT_PLAIN_UPLOADS, 0u), 0);
    EXPECT_FALSE(client_flags(client) & CLIENT_PLAIN_UPLOADS);

    // Without: existing and later clients, and the TLS default. A second
    // argument slot is the caller's, never "UseLastIP".
    ASSERT_EQ(stored_byte(&settings_block::use_last_ip), 1);
    // The extra 0 would switch use_last_ip off if the option read a second argument. The call
    // further down passes 1 in that place.
    ASSERT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_PLAIN_UPLOADS, 1u, 0u), 0);
    EXPECT_EQ(stored_byte(&settings_block::use_last_ip), 1);
    EXPECT_TRUE(client_flags(client) & CLIENT_PLAIN_UPLOADS);
    // The uploads' flag only: queries keep their TLS default.
    int rc;
    EXPECT_EQ(get_u32(nullptr, TARVEX_OPT_SECURE_CONNECTION, &rc), 0u);
    tarvex_client* later = nullptr;
    // A client made afterwards starts with the flag, so the process-wide setting is remembered as
    // well as applied to the clients that exist.
    ASSERT_EQ(tarvex_init(&later), 0);
    EXPECT_TRUE(client_flags(later) & CLIENT_PLAIN_UPLOADS);

    ASSERT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_PLAIN_UPLOADS, 0u, 1u), 0);
    EXPECT_EQ(stored_byte(&settings_block::use_last_ip), 1);
    // Switching it off also reaches both clients, whether they got the flag by the call or at
    // their creation.
    EXPECT_FALSE(client_flags(client) & CLIENT_PLAIN_UPLOADS);
    EXPECT_FALSE(client_flags(later) & CLIENT_PLAIN_UPLOADS);
    EXPECT_EQ(get_u32(nullptr, TARVEX_OPT_SECURE_CONNECTION, &rc), 0u);
    tarvex_uninit(later);
    EXPECT_EQ(posts(), no_post);
}

TEST_F(ClientOptionsTest, WaitForUploadsAndReconfigurePost) {
    ASSERT_EQ(tarvex_set_option(nullptr, TARVEX_OPT_WAIT_FOR_UPLOADS, 1u), 0);
    // Unlike plain uploads, the setting without a handle does not touch a client that already
    // exists.
    EXPECT_FALSE(client_flags(client) & CLIENT_WAIT_FOR_UPLOADS);
    EXPECT_EQ(posts(), settings_changed);

    ASSERT_EQ(tarvex_set_option(client, TARVEX_OPT_WAIT_FOR_UPLOADS, 1u), 0);
    EXPECT_TRUE(client_flags(client) & CLIENT_WAIT_FOR_UPLOADS);
    ASSERT_EQ(tarvex_set_option(client, TARVEX_OPT_WAIT_FOR_UPLOADS, 0u), 0);
    EXPECT_FALSE(client_flags(client) & CLIENT_WAIT_FOR_UPLOADS);

    ASSERT_EQ(tarvex_set_option(client, TARVEX_OPT_RECONFIGURE), 0);
    // One post for the setting without a handle, two for setting and clearing it on the client,
    // and one for the reconfigure request.
    EXPECT_EQ(posts(), std::vector<u32>(4, CONFIG_EVENT_SETTINGS_CHANGED));
}

// The callbacks find their log through a static pointer because their only argument carries the
// int under test. second adds 100, so the log shows which callback ran, with which argument and in
// what order.
struct registry_calls {
    std::vector<int> args;
    static void first(void* arg) { calls->args.push_back(*(int*)arg); }
    static void second(void* arg) { calls->args.push_back(100 + *(int*)arg); }
    static registry_calls* calls;
};
registry_calls* registry_calls::calls;

TEST_F(OptionsTest, Registries) {
    struct registry_option {
        u32 add, remove;
        registry* reg;
    } cases[] = {
        {TARVEX_OPT_SERVER_CHANGE_ADD, TARVEX_OPT_SERVER_CHANGE_REMOVE, &server_change_registry},
        {TARVEX_OPT_SERVER_OUTAGE_ADD, TARVEX_OPT_SERVER_OUTAGE_REMOVE, &server_outage_registry},
    };
    for (const registry_option& c : cases) {
        registry_calls calls;
        // The log and the two ints are locals of this round, and the registry holds pointers to
        // the ints. Both callbacks therefore have to be removed before the round ends.
        registry_calls::calls = &calls;
        int one = 1, two = 2;
        tarvex_registry_callback first = registry_calls::first, second = registry_calls::second;
        ASSERT_EQ(tarvex_set_option(nullptr, c.add, first, (void*)&one), 0);
        ASSERT_EQ(tarvex_set_option(nullptr, c.add, second, (void*)&one), 0);
        // Registered again: keeps its place, takes the new argument.
        ASSERT_EQ(tarvex_set_option(nullptr, c.add, first, (void*)&two), 0);
        registry_run(c.reg);
        // first was registered again with two and ran first, giving 2; second ran after it with
        // one, giving 100 + 1.
        EXPECT_EQ(calls.args, (std::vector<int>{2, 101})) << c.add;

        EXPECT_EQ(
            tarvex_set_option(nullptr, c.add, (tarvex_registry_callback) nullptr, (void*)&one), 22);
        EXPECT_EQ(tarvex_set_option(nullptr, c.remove, first), 0);
        // Removing a callback that is no longer registered answers 2, unlike a NULL callback,
        // which answers 22.
        EXPECT_EQ(tarvex_set_option(nullptr, c.remove, first), 2);
        EXPECT_EQ(tarvex_set_option(nullptr, c.remove, (tarvex_registry_callback) nullptr), 22);
        calls.args.clear();
        registry_run(c.reg);
        EXPECT_EQ(calls.args, (std::vector<int>{101})) << c.add;
        EXPECT_EQ(tarvex_set_option(nullptr, c.remove, second), 0);
    }
    EXPECT_EQ(posts(), no_post);
}

TEST_F(ClientOptionsTest, Getter) {
    int rc;
    // Refused are the reads that need a client and have none, unknown identifiers, and an option
    // that can be set but not read, such as the proxy name. The output keeps its preset value in
    // each case.
    struct refused {
        tarvex_client* client;
        u32 id;
    } cases[] = {
        {nullptr, TARVEX_OPT_UPLOAD_OWNS_DATA},
        {nullptr, TARVEX_OPT_UPLOAD_TIMEOUT},
        {nullptr, TARVEX_OPT_UPLOADS_PENDING},
        {client, 0},
        {client, TARVEX_OPT_PROXY_NAME},
        {client, 34},
        {client, 0x80000001u},
    };
    for (const refused& c : cases) {
        EXPECT_EQ(get_u32(c.client, c.id, &rc), 0xDEADBEEFu) << c.id;
        EXPECT_EQ(rc, 22) << c.id;
    }

    // Without somewhere to write, every identifier is refused.
    const u32 readable[] = {TARVEX_OPT_SECURE_CONNECTION, TARVEX_OPT_UPLOAD_OWNS_DATA,
                            TARVEX_OPT_UPLOAD_TIMEOUT,    TARVEX_OPT_UPLOADS_PENDING,
                            TARVEX_OPT_CONFIG_READY,      TARVEX_OPT_VERSION};
    for (u32 id : readable) {
        EXPECT_EQ(tarvex_get_option(client, id, nullptr), 22) << id;
        EXPECT_EQ(tarvex_get_option(nullptr, id, nullptr), 22) << id;
    }

    // This option writes a pointer to text, not a number, so get_u32 cannot be used for it: the
    // type behind the output pointer depends on the identifier.
    const char* version = nullptr;
    ASSERT_EQ(tarvex_get_option(nullptr, TARVEX_OPT_VERSION, &version), 0);
    EXPECT_STREQ(version, "2.2.2.38418 Dec 15 2016 12:51:46");
}

TEST_F(ClientOptionsTest, ConfigReady) {
    int rc;
    // The readiness is the value written, 107 for not ready and 0 for ready. The call itself
    // succeeds either way.
    EXPECT_EQ(get_u32(nullptr, TARVEX_OPT_CONFIG_READY, &rc), 107u);
    EXPECT_EQ(rc, 0);
    // A client's own server is no configuration of the process.
    ASSERT_EQ(tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, "127.0.0.1:8080"), 0);
    EXPECT_EQ(get_u32(client, TARVEX_OPT_CONFIG_READY, &rc), 107u);

    server_config* config = test_config_new(10, 20, true);
    test_config_install(config);
    EXPECT_EQ(get_u32(nullptr, TARVEX_OPT_CONFIG_READY, &rc), 0u);
    // One usable slot is enough: the answer stays 0 with the primary disabled and turns to 107
    // once the secondary is disabled too.
    server_config_disable_slot(config, config->slots[CONFIG_PRIMARY]);
    EXPECT_EQ(get_u32(nullptr, TARVEX_OPT_CONFIG_READY, &rc), 0u);
    server_config_disable_slot(config, config->slots[CONFIG_SECONDARY]);
    EXPECT_EQ(get_u32(nullptr, TARVEX_OPT_CONFIG_READY, &rc), 107u);
}

class FixedServerOptionTest : public ClientOptionsTest {
protected:
    void SetUp() override {
        // Names are looked up with no name server, so none leaves the machine.
        write_file(scratch.path("resolv.conf"), "");
        // The path is set before the client is made, so no lookup of the client can start with the
        // machine's own name servers.
        resolver_test_set_conf_path(scratch.path("resolv.conf").c_str());
        ClientOptionsTest::SetUp();
    }
    void TearDown() override {
        // The client is gone before the resolver returns to its usual file, for the same reason in
        // reverse.
        ClientOptionsTest::TearDown();
        resolver_test_set_conf_path(nullptr);
    }
    // Hands out the pointer without taking a reference, so the result should be used before the
    // option is set again or the client ends.
    server_config* fixed() {
        os_lock_enter(client->lock);
        server_config* config = client->fixed_config;
        os_lock_leave(client->lock);
        return config;
    }
    ScratchDir scratch;
};

TEST_F(FixedServerOptionTest, PortTexts) {
    // The port must be plain decimal digits up to 65535: no sign, blank, leading zero or second
    // colon, and not empty once the colon is there. An empty host is refused too. These cases run
    // before any accepted text, so the client must still have no fixed server after each.
    const char* refused[] = {
        "127.0.0.1:",
        "127.0.0.1:08080",
        "127.0.0.1:+80",
        "127.0.0.1:-1",
        "127.0.0.1:65536",
        "127.0.0.1: 80",
        "127.0.0.1:80 ",
        "127.0.0.1:8o",
        "127.0.0.1:80:81",
        ":8080",
        "",
    };
    for (const char* text : refused) {
        EXPECT_EQ(tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, text), 22) << text;
        EXPECT_EQ(fixed(), nullptr) << text;
    }
    EXPECT_EQ(tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, (const char*)nullptr), 22);

    struct accepted {
        const char* text;
        // Port 0 is taken as written, and a text without a colon gets port 80.
        u16 port;
    } ok[] = {{"127.0.0.1:65535", 65535}, {"127.0.0.1:0", 0}, {"127.0.0.1", 80}};
    for (const accepted& c : ok) {
        ASSERT_EQ(tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, c.text), 0) << c.text;
        ASSERT_NE(fixed(), nullptr);
        EXPECT_EQ(fixed()->endpoints[CONFIG_PRIMARY].http_port, c.port) << c.text;
    }
    EXPECT_EQ(posts(), no_post);
}

#if !defined(_WIN32)
// Under wine the unit tests run without the test service.
// Every process-wide option that a host may set, set before the first
// client and again while one exists, with a value that leaves plain queries
// to a fixed server as they were: each such query must still be answered.
class ProcessOptionTimingTest : public ServiceFixture {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        test_settings_reset();
        test_config_clear();
        // The service repeats this answer for as many queries as a test sends; the test compares
        // the body with it.
        ASSERT_TRUE(service->script("/opt/q", R"({"body_json": {"ok": 1}})"));
        fixed = "127.0.0.1:" + std::to_string(service->port());
    }
    void TearDown() override {
        // The same restoring steps as in OptionsTest, needed again because this fixture derives
        // from ServiceFixture.
        os_lock_enter(global_lock);
        global_flags &= ~(u32)RUNTIME_PLAIN_UPLOADS;
        os_lock_leave(global_lock);
        tls_validation_set(1);
        test_config_clear();
        test_settings_reset();
    }
    // A new client that asks the service once; its result and answer.
    int ask_once(std::string* part, const std::function<int()>& while_open = nullptr,
                 int* option_rc = nullptr) {
        tarvex_client* client = nullptr;
        int rc = tarvex_init(&client);
        if (rc != 0) return rc;
        // Runs once the client exists but before it has a server or a query. A caller that passes
        // while_open must also pass option_rc, which is written without a check.
        if (while_open) *option_rc = while_open();
        rc = tarvex_set_option(client, TARVEX_OPT_FIXED_SERVER, fixed.c_str());
        if (rc == 0) rc = ask_json(client, "/opt/q", 5000, part);
        // Reached also when setting the server or the query failed, so no client is left over to
        // keep the runtime in use for the next row.
        tarvex_uninit(client);
        return rc;
    }
    std::string fixed;
    ScratchDir scratch;
};

void registry_nothing(void*) {}

TEST_F(ProcessOptionTimingTest, QueriesAnsweredWhetherSetBeforeOrAfterTheFirstClient) {
    write_file(scratch.path("empty.ini"), "# nothing set\n");
    // The file lies in the fixture's scratch directory, a member that lives on through the calls
    // of TearDown() and SetUp() in the loop below.
    const std::string settings = scratch.path("empty.ini");
    // set is kept as a function because each row runs twice, in different states: before a client
    // exists and while one is open.
    struct row {
        const char* name;
        std::function<int()> set;
        int before, after;  // the option's result without and with a client
    } rows[] = {
        {"1 secure off", [] { return tarvex_set_option(nullptr, TARVEX_OPT_SECURE_CONNECTION, 0u); }, 0, 0},
        {"2 no proxy", [] { return tarvex_set_option(nullptr, TARVEX_OPT_PROXY_NAME, (const char*)nullptr); }, 0, 0},
        {"3 proxy user", [] { return tarvex_set_option(nullptr, TARVEX_OPT_PROXY_USER, "user"); }, 0, 0},
        {"4 proxy password", [] { return tarvex_set_option(nullptr, TARVEX_OPT_PROXY_PASS, "secret"); }, 0, 0},
        {"6 bootstrap", [] { return tarvex_set_option(nullptr, TARVEX_OPT_BOOTSTRAP_SERVER, "127.0.0.1:9"); }, 0, 0},
        {"9 server change",
         [] { return tarvex_set_option(nullptr, TARVEX_OPT_SERVER_CHANGE_ADD, registry_nothing, (void*)nullptr); }, 0, 0},
        {"10 server change removed",
         [] {
             // Registered first so that the removal finds something; removing an unknown callback
             // would answer 2 instead of 0.
             tarvex_set_option(nullptr, TARVEX_OPT_SERVER_CHANGE_ADD, registry_nothing, (void*)nullptr);
             return tarvex_set_option(nullptr, TARVEX_OPT_SERVER_CHANGE_REMOVE, registry_nothing);
         },
         0, 0},
        {"11 settings file", [&] { return tarvex_set_option(nullptr, TARVEX_OPT_CONFIG_FILE, settings.c_str()); }, 0,
         0},
        {"12 proxy in one step",
         [] {
             // No proxy name is given, only a user and a password, so the queries still go
             // straight to the fixed server.
             return tarvex_set_option(nullptr, TARVEX_OPT_PROXY, (const char*)nullptr, "user", "secret");
         },
         0, 0},
        {"13 client id", [] { return tarvex_set_option(nullptr, TARVEX_OPT_CLIENT_ID, "host-7"); }, 0, 0},
        {"17 CA file", [] { return tarvex_set_option(nullptr, TARVEX_OPT_CA_FILE, (const char*)nullptr); }, 0, 0},
        {"18 CA folder", [] { return tarvex_set_option(nullptr, TARVEX_OPT_CA_DIR, (const char*)nullptr); }, 0, 0},
        {"19 validation", [] { return tarvex_set_option(nullptr, TARVEX_OPT_CERT_VALIDATION, 1u); }, 0, 0},
        {"20 plain uploads", [] { return tarvex_set_option(nullptr, TARVEX_OPT_PLAIN_UPLOADS, 1u); }, 0, 0},
        {"21 last address off", [] { return tarvex_set_option(nullptr, TARVEX_OPT_USE_LAST_IP, 0u); }, 0, 0},
        {"23 wait for uploads", [] { return tarvex_set_option(nullptr, TARVEX_OPT_WAIT_FOR_UPLOADS, 1u); }, 0, 0},
        {"24 outage",
         [] { return tarvex_set_option(nullptr, TARVEX_OPT_SERVER_OUTAGE_ADD, registry_nothing, (void*)nullptr); }, 0, 0},
        {"25 outage removed",
         [] {
             tarvex_set_option(nullptr, TARVEX_OPT_SERVER_OUTAGE_ADD, registry_nothing, (void*)nullptr);
             return tarvex_set_option(nullptr, TARVEX_OPT_SERVER_OUTAGE_REMOVE, registry_nothing);
         },
         0, 0},
        {"26 reconfigure", [] { return tarvex_set_option(nullptr, TARVEX_OPT_RECONFIGURE); }, 0, 0},
        {"27 reset on failure", [] { return tarvex_set_option(nullptr, TARVEX_OPT_RESET_ON_FAILURE, 1u); }, 0, 0},
        // Decided at the runtime's start: refused while a client exists.
        {"29 callback thread", [] { return tarvex_set_option(nullptr, TARVEX_OPT_USE_CALLBACK_THREAD, 1u); }, 0, TARVEX_EBUSY},
        {"32 strong ciphers", [] { return tarvex_set_option(nullptr, TARVEX_OPT_STRONG_CIPHERS, 1u); }, 0, 0},
        {"33 session cache", [] { return tarvex_set_option(nullptr, TARVEX_OPT_SESSION_CACHE, 1u); }, 0, 0},
    };
    for (const row& r : rows) {
        std::string part;
        // First half: the option is set while no client exists, and the query runs afterwards.
        EXPECT_EQ(r.set(), r.before) << r.name;
        EXPECT_EQ(ask_once(&part), 0) << r.name << ", set before the first client";
        EXPECT_EQ(part, R"({"ok":1})") << r.name;
        // Called by hand to return to the defaults between the halves, so that the second does not
        // profit from what the first one set. Each TearDown() is followed by SetUp(), which leaves
        // the fixture ready for the TearDown() that gtest itself runs at the end.
        TearDown();
        SetUp();

        // -1 is no row's expected result, so it would show if the option had not been set at all.
        int rc = -1;
        part.clear();
        EXPECT_EQ(ask_once(&part, r.set, &rc), 0) << r.name << ", set with a client";
        // The callback thread row expects TARVEX_EBUSY here, and its query must be answered all
        // the same.
        EXPECT_EQ(rc, r.after) << r.name;
        EXPECT_EQ(part, R"({"ok":1})") << r.name;
        // Takes out what the registering rows left behind, since this fixture's own steps do not.
        // For the other rows there is nothing to remove, so the results are ignored.
        tarvex_set_option(nullptr, TARVEX_OPT_SERVER_CHANGE_REMOVE, registry_nothing);
        tarvex_set_option(nullptr, TARVEX_OPT_SERVER_OUTAGE_REMOVE, registry_nothing);
        TearDown();
        SetUp();
    }
}

#endif

}  // namespace
