/*
 * Feeds hand-built socket tables, in the layout of Linux's /proc/net/tcp and tcp6, to
 * loopback_listener_uids. The rows carry different uids, so the returned list shows exactly which
 * ones were counted.
 */
#include "quorvane/base/port_owner.hpp"

#include <gtest/gtest.h>

namespace quorvane::base {
namespace {

constexpr std::string_view kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

std::string row(std::string_view local, std::string_view state, std::string_view uid) {
    return "   0: " + std::string(local) + " 00000000:0000 " + std::string(state) +
           " 00000000:00000000 00:00000000 00000000  " + std::string(uid) +
           "        0 12345 1 0000000000000000 100 0 0 10 0\n";
}

TEST(PortOwner, ListenersThatTakeLoopbackConnectionsOnThePortCount) {
    // 8010 is 1F4A.
    const std::string tcp = std::string(kHeader) + row("0100007F:1F4A", "0A", "1001") +  // 127.0.0.1, listening
                            row("00000000:1F4A", "0A", "1002") +                         // any address
                            row("0100007F:1F4B", "0A", "1003") +                         // another port
                            row("0100007F:1F4A", "01", "1004") +                         // a connection, not a listener
                            row("0101A8C0:1F4A", "0A", "1005");                          // 192.168.1.1 only
    const std::string tcp6 = std::string(kHeader) + row("00000000000000000000000000000000:1F4A", "0A", "1006") +
                             row("0000000000000000FFFF00000100007F:1F4A", "0A", "1007") +
                             row("00000000000000000000000001000000:1F4A", "0A", "1008");  // ::1 is not 127.0.0.1
    // Uids come in row order, tcp before tcp6. Dropped are 1003 for its port, 1004 for its state,
    // 1005 and 1008 for their addresses.
    EXPECT_EQ(loopback_listener_uids(8010, tcp, tcp6), (std::vector<uid_t>{1001, 1002, 1006, 1007}));
    EXPECT_TRUE(loopback_listener_uids(8010, kHeader, "").empty());
    EXPECT_TRUE(loopback_listener_uids(8010, "", "garbage line\n").empty());
}

}  // namespace
}  // namespace quorvane::base
