#pragma once
// Which web pages may talk to our loopback servers. The programs serve HTTP on
// 127.0.0.1 only; their request guards use these tests to tell pages of this
// machine from everything else. All functions are pure and thread-safe.
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/base/loopback.hpp"

namespace quorvane::net {

// The origin of the desktop application's own web view (the page it serves
// from its embedded assets): the desktop's own scheme, registered secure, so
// the page is a secure context that no other program can serve. The desktop
// window loads its page from this exact origin (and its fetches carry it as
// their Origin); it is the one place the name is spelled.
inline constexpr std::string_view kDesktopWebViewOrigin = "quorvane://localhost";

// The one comparison form of an origin: trimmed of Unicode white space, ASCII
// letters lower-cased, and one trailing "/" dropped (a second one stays).
std::string normalize_origin(std::string_view origin);

// Is a Host value (optionally with ":port") this machine? (base/loopback.hpp)
using base::is_loopback_host;

// Is an Origin value a page served from this machine: "http" or "https",
// "://", and a loopback host with an optional port, nothing else.
bool is_loopback_origin(std::string_view origin);

// The exact origins a server accepts besides loopback pages it was told about,
// plus always the desktop web view's own origin.
class OriginAllowList {
public:
    OriginAllowList() = default;

    // Builds the list from development origins as given on the command line
    // or in a file. Each is normalized and must be "http(s)://" followed by a
    // loopback host and optional port with no path; the first one that is not
    // fails with "dev-origin {} is not a loopback page origin (expected e.g.
    // http://localhost:5173)" (Error::Kind::InvalidInput), the origin shown as
    // given. Repeats are dropped; first appearance decides the order.
    static Result<OriginAllowList> from_dev_origins(const std::vector<std::string>& origins);

    // True for the desktop web view's origin and for any entry (byte for byte,
    // after normalizing `origin`).
    bool allows(std::string_view origin) const;

    const std::vector<std::string>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<std::string> entries_;
};

// One line for the start-up log: the entries joined with ", ", or "none".
std::string describe_origins(const OriginAllowList& list);

}  // namespace quorvane::net
