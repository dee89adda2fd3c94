#include "quorvane/base/loopback.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::base {
namespace {

struct HostCase {
    const char* host;
    bool loopback;
};

class LoopbackHost : public ::testing::TestWithParam<HostCase> {};

TEST_P(LoopbackHost, Decides) {
    EXPECT_EQ(is_loopback_host(GetParam().host), GetParam().loopback) << "host: '" << GetParam().host << "'";
}

// A colon after the host needs a port made of digits, so "localhost:" and "localhost:80a" are
// refused, as are other loopback spellings such as 127.0.0.2. Rows are named by index because a
// host string holds characters a test name may not.
INSTANTIATE_TEST_SUITE_P(
    Table, LoopbackHost,
    ::testing::Values(HostCase{"localhost", true}, HostCase{"LOCALHOST", true}, HostCase{" localhost:8080 ", true},
                      HostCase{"127.0.0.1:3000", true}, HostCase{"[::1]", true}, HostCase{"[::1]:8002", true},
                      HostCase{"localhost:", false}, HostCase{"localhost:80a", false}, HostCase{"[::1]x", false},
                      HostCase{"[::1]:", false}, HostCase{"[::1", false}, HostCase{":8080", false},
                      HostCase{"::1", false}, HostCase{"0.0.0.0", false}, HostCase{"192.168.1.5", false},
                      HostCase{"", false}, HostCase{"127.0.0.2", false}, HostCase{"[0:0:0:0:0:0:0:1]", false},
                      HostCase{"localhost.evil.example", false}, HostCase{"user@localhost", false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace quorvane::base
