// The selection scan over records whose probe counters the test sets:
// ties, and a second that blocks a record beating the best.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/server_config.h"
#include "config/settings_block.h"
#include "discovery/config_session.h"
#include "discovery/server_record.h"
#include "discovery/server_select.h"
#include "runtime/runtime.h"
#include "support/library_state.h"

namespace {

struct probed {
    const char* name;
    u32 ok;
    u64 total_ms;
    u32 last_status;
};

struct picked {
    u32 status = 0;
    std::string primary, secondary;
    std::vector<std::string> order;  // the records after the selection
};

picked select(const std::vector<probed>& records) {
    test_library_attach();
    os_lock_enter(global_lock);
    process_settings.use_last_ip = 0;
    os_lock_leave(global_lock);
    test_configs_drop();
    config_session s{};
    list_init(&s.records);
    s.flags = SESSION_LAST_PASS_OK;
    s.reason = 5;
    s.pass_config = server_config_new();
    for (const probed& p : records) {
        server_record* r = server_record_new(p.name, PROBE_BUDGET_MS);
        r->counters.ok = p.ok;
        r->counters.total_ms = p.total_ms;
        r->counters.errors = 3 - p.ok;
        r->last_status = p.last_status;
        list_add_tail(&s.records, &r->links);
    }
    picked out;
    out.status = config_select_servers(&s);
    for (list_link* l = s.records.next; l != &s.records; l = l->next)
        out.order.push_back(list_entry(l, server_record, links)->ep.host);
    os_lock_enter(global_lock);
    if (current_config) {
        const endpoint* e = current_config->endpoints;
        if (e[CONFIG_PRIMARY].host_length) out.primary = e[CONFIG_PRIMARY].host;
        if (e[CONFIG_SECONDARY].host_length) out.secondary = e[CONFIG_SECONDARY].host;
    }
    os_lock_leave(global_lock);
    server_records_free_all(&s);
    server_config_unref(s.pass_config);
    test_configs_drop();
    return out;
}

TEST(ServerSelect, AnEqualAverageNeverBeatsSoTheEarlierServerWinsTheTie) {
    picked p = select({{"10.0.0.1", 3, 300, 0}, {"10.0.0.2", 3, 300, 0}, {"10.0.0.3", 3, 301, 0}});
    EXPECT_EQ(p.status, 0u);
    EXPECT_EQ(p.primary, "10.0.0.1");
    EXPECT_EQ(p.secondary, "10.0.0.2");
}

TEST(ServerSelect, ASecondThatIsNotBeatenKeepsOutARecordThatWouldBeatTheBest) {
    // B = 3 OK at 100 ms, S = 1 OK at 50 ms; 3 OK at 60 ms beats B but
    // not S, and is passed over.
    picked p = select({{"10.0.0.1", 3, 300, 0}, {"10.0.0.2", 1, 50, 0}, {"10.0.0.3", 3, 180, 0}});
    EXPECT_EQ(p.primary, "10.0.0.1");
    EXPECT_EQ(p.secondary, "10.0.0.2");
}

TEST(ServerSelect, ThePairMovesToTheFrontAndTheOthersKeepTheirOrder) {
    picked p = select({{"10.0.0.1", 0, 0, 110},
                       {"10.0.0.2", 3, 90, 0},
                       {"10.0.0.3", 0, 0, 500},
                       {"10.0.0.4", 3, 30, 0}});
    EXPECT_EQ(p.primary, "10.0.0.4");
    EXPECT_EQ(p.secondary, "10.0.0.2");
    EXPECT_EQ(p.order, (std::vector<std::string>{"10.0.0.4", "10.0.0.2", "10.0.0.1", "10.0.0.3"}));
}

TEST(ServerSelect, WithoutAnEligibleServerTheSharedStatusOr2AndNothingInstalled) {
    EXPECT_EQ(select({{"10.0.0.1", 0, 0, 20030}, {"10.0.0.2", 0, 0, 20030}}).status, 20030u);
    EXPECT_EQ(select({{"10.0.0.1", 0, 0, 20030}, {"10.0.0.2", 0, 0, 110}}).status, 2u);
    EXPECT_EQ(select({{"10.0.0.1", 0, 0, 0}}).status, 2u);
    EXPECT_EQ(select({}).status, 2u);
    EXPECT_EQ(select({{"10.0.0.1", 0, 0, 110}}).primary, "");
}

}  // namespace
