#include "quorvane/base/port_owner.hpp"

#include "quorvane/base/file_io.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <sstream>
#include <string>

namespace quorvane::base {
namespace {

constexpr std::string_view kListen = "0A";

// Local addresses (the kernel's hex, each 32-bit word in host order) that
// take connections to 127.0.0.1.
bool reaches_loopback(std::string_view address) {
    return address == "0100007F" || address == "00000000" || address == "00000000000000000000000000000000" ||
           address == "0000000000000000FFFF00000100007F";
}

void collect(std::string_view table, std::uint16_t port, std::vector<uid_t>& uids) {
    std::istringstream lines{std::string(table)};
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid)) continue;
        if (state != kListen) continue;
        const auto colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        unsigned local_port = 0;
        const std::string_view port_text = std::string_view(local).substr(colon + 1);
        if (std::from_chars(port_text.data(), port_text.data() + port_text.size(), local_port, 16).ec != std::errc{})
            continue;
        if (local_port != port || !reaches_loopback(std::string_view(local).substr(0, colon))) continue;
        unsigned long owner = 0;
        if (std::from_chars(uid.data(), uid.data() + uid.size(), owner).ec != std::errc{}) continue;
        uids.push_back(static_cast<uid_t>(owner));
    }
}

}  // namespace

std::vector<uid_t> loopback_listener_uids(std::uint16_t port, std::string_view tcp, std::string_view tcp6) {
    std::vector<uid_t> uids;
    collect(tcp, port, uids);
    collect(tcp6, port, uids);
    return uids;
}

Status check_loopback_port_is_ours(std::uint16_t port) {
    const uid_t me = ::geteuid();
    // Without the table nothing tells whose the listener is: nothing is taken for ours. The IPv6
    // table is missing where IPv6 is off, which is no listener of it.
    const auto tcp = read_file("/proc/net/tcp");
    if (!tcp)
        return fail(Error::Kind::Refused,
                    fmt::format("whose program listens on port {} cannot be told: {}", port, tcp.error().message));
    const std::string tcp6 = read_file("/proc/net/tcp6").value_or(std::string());
    for (uid_t owner : loopback_listener_uids(port, *tcp, tcp6)) {
        if (owner != me)
            return fail(Error::Kind::Refused,
                        fmt::format("port {} of 127.0.0.1 is held by a program of another user (uid {})", port, owner));
    }
    return {};
}

}  // namespace quorvane::base
