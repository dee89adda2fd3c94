/*
 * Moves the calling thread into a new network namespace and brings up its loopback interface,
 * recording in g_entered whether both worked.
 */
#include "quorvane/testing/private_network.hpp"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace quorvane::testing {
namespace {

bool g_entered = false;

}  // namespace

bool enter_private_network() {
    if (::unshare(CLONE_NEWNET) != 0) return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // A new namespace starts with lo down. Its flags are read first so that IFF_UP is added to
    // them.
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    up = up && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    ::close(fd);
    g_entered = up;
    return up;
}

bool in_private_network() { return g_entered; }

}  // namespace quorvane::testing
