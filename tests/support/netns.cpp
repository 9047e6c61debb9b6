#include "netns.h"

#if !defined(_WIN32)
#  include <errno.h>
#  include <net/if.h>
#  include <sched.h>
#  include <string.h>
#  include <sys/ioctl.h>
#  include <sys/socket.h>
#  include <unistd.h>

bool netns_available(std::string* why) {
    if (geteuid() != 0) {
        *why = "network namespaces need root";
        return false;
    }
    return true;
}

bool netns_enter_private(std::string* why) {
    if (unshare(CLONE_NEWNET) != 0) {
        *why = std::string("unshare(CLONE_NEWNET): ") + strerror(errno);
        return false;
    }
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *why = std::string("socket: ") + strerror(errno);
        return false;
    }
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    if (ok) {
        ifr.ifr_flags |= IFF_UP;
        ok = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    }
    if (!ok) *why = std::string("bringing lo up: ") + strerror(errno);
    close(s);
    return ok;
}
#else
bool netns_available(std::string* why) {
    *why = "no network namespaces on this system";
    return false;
}
bool netns_enter_private(std::string* why) { return netns_available(why); }
#endif
