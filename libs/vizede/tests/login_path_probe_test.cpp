// The count the login PATH probe reports: only non-empty entries.
#include <gtest/gtest.h>

#include "quorvane/vizede/login_path_probe.hpp"

namespace quorvane::vizede {
namespace {

TEST(LoginPathProbe, CountsNonEmptyEntries) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 0}, {":", 0}, {"/bin", 1}, {"/a:/b:/c", 3}, {"/a::/b", 2}, {"/a:/b:", 2}, {":/a", 1}};
    for (const auto& [path, count] : cases) EXPECT_EQ(count_path_entries(path), count) << '"' << path << '"';
}

}  // namespace
}  // namespace quorvane::vizede
