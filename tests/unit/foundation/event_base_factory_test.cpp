// Event bases when the process is out of descriptors: loop_base_new returns
// NULL instead of letting the event library end the process, both when its
// check finds the descriptors missing and when they go missing after the
// check; with descriptors back it makes bases again.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#  include <event2/event.h>
#  include <fcntl.h>
#  include <sys/resource.h>
#  include <unistd.h>

#  include <vector>

#  include "foundation/event_base_factory.h"
#  include "foundation/testing.h"
#  include "support/child_process.h"
#  include "support/library_state.h"

namespace {

// Opens descriptors until none is left, then gives `left` of them back.
std::vector<int> use_up_descriptors(int left) {
    std::vector<int> held;
    for (;;) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        held.push_back(fd);
    }
    for (int i = 0; i < left && !held.empty(); i++) {
        close(held.back());
        held.pop_back();
    }
    return held;
}

enum { CHILD_LIMIT = 10, CHILD_BASE_MADE = 11, CHILD_NO_BASE_AFTER = 12 };

int make_bases_without_descriptors(bool skip_check) {
    struct rlimit rl = {256, 256};
    if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return CHILD_LIMIT;
    loop_base_test_skip_descriptor_check(skip_check ? 1 : 0);
    for (int left = 0; left <= 6; left++) {
        std::vector<int> held = use_up_descriptors(left);
        struct event_base* base = loop_base_new();
        for (int fd : held) close(fd);
        // Made only when every descriptor it needs was there.
        if (base && left < 3) return CHILD_BASE_MADE;
        if (base) event_base_free(base);
    }
    struct event_base* base = loop_base_new();
    if (!base) return CHILD_NO_BASE_AFTER;
    event_base_free(base);
    return 0;
}

TEST(EventBaseFactory, OutOfDescriptorsGivesNoBaseAndTheProcessGoesOn) {
    test_library_attach();  // installs the event library's fatal hook
    for (bool skip_check : {false, true}) {
        SCOPED_TRACE(skip_check ? "descriptors gone after the check" : "checked first");
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) _exit(make_bases_without_descriptors(skip_check));
        EXPECT_TRUE(forked_child_exited(child, 0));
    }
}

}  // namespace
#endif
