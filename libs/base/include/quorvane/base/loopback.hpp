#pragma once
// Whether a host names this machine. The programs serve HTTP on 127.0.0.1
// only; request guards and the account token's travel rule use this test.
// Pure and thread-safe; no network library involved.
#include <string_view>

namespace quorvane::base {

// Is a Host value (optionally with ":port") this machine? True only for
// "localhost", "127.0.0.1" and "[::1]", in any ASCII letter case, after
// trimming Unicode white space.
bool is_loopback_host(std::string_view host);

}  // namespace quorvane::base
