#pragma once
// Who holds a fixed loopback port. The daemons listen on fixed ports of
// 127.0.0.1, which any local user may take first; a program about to send
// a secret there (a daemon's API token, the account token, task documents)
// first checks that the listener is this user's own, as the kernel reports
// it in /proc/net/tcp and /proc/net/tcp6 of this network namespace.
#include <cstdint>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "quorvane/base/error.hpp"

namespace quorvane::base {

// The user ids of the sockets listening where a connection to
// 127.0.0.1:<port> lands: bound to 127.0.0.1 or to any IPv4 address, or to
// the IPv6 any address or ::ffff:127.0.0.1. Read from `tcp` and `tcp6`,
// texts in the kernel's /proc/net form.
std::vector<uid_t> loopback_listener_uids(std::uint16_t port, std::string_view tcp, std::string_view tcp6);

// Success when nothing listens there or every listener is this process's
// user's; otherwise an error that names the port and the other user's id
// ("port 8010 of 127.0.0.1 is held by a program of another user (uid 1001)").
Status check_loopback_port_is_ours(std::uint16_t port);

}  // namespace quorvane::base
