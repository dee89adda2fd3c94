#include "quorvane/base/port_owner.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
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

std::string read_table(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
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
    for (uid_t owner : loopback_listener_uids(port, read_table("/proc/net/tcp"), read_table("/proc/net/tcp6"))) {
        if (owner != me)
            return fail(Error::Kind::Refused,
                        fmt::format("port {} of 127.0.0.1 is held by a program of another user (uid {})", port, owner));
    }
    return {};
}

}  // namespace quorvane::base
