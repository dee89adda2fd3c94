/*
 * Checks that the home directory comes from HOME when that holds text, and from the user's
 * password entry otherwise. Each case changes HOME through a scoped guard, so later tests in the
 * process see the old value again.
 */
#include "quorvane/base/paths.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quorvane {
namespace {

// Sets HOME (or removes it) for one test and puts the old value back.
class HomeVariable {
public:
    // The old value is copied before the change, since setenv may invalidate the pointer getenv
    // returned. Null removes HOME, while "" sets it to empty.
    explicit HomeVariable(const char* value) {
        if (const char* old = std::getenv("HOME")) old_ = old;
        if (value) {
            ::setenv("HOME", value, 1);
        } else {
            ::unsetenv("HOME");
        }
    }
    ~HomeVariable() {
        if (old_) {
            ::setenv("HOME", old_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

private:
    // Empty when HOME was not set, which the destructor keeps apart from a HOME set to "".
    std::optional<std::string> old_;
};

std::optional<std::filesystem::path> password_database_home() {
    const passwd* entry = ::getpwuid(::getuid());
    if (!entry || !entry->pw_dir || !*entry->pw_dir) return std::nullopt;
    return std::filesystem::path(entry->pw_dir);
}

TEST(HomeDir, HomeVariableWinsWhenSet) {
    HomeVariable home("/tmp/qv-home");
    EXPECT_EQ(home_dir(), std::filesystem::path("/tmp/qv-home"));
    EXPECT_EQ(home_data_dir(), std::filesystem::path("/tmp/qv-home/.quorvane"));
}

TEST(HomeDir, UnsetOrEmptyHomeFallsBackToThePasswordDatabase) {
    // The cast gives both list elements the type const char*; a bare nullptr beside "" would not
    // deduce.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        HomeVariable home(value);
        EXPECT_EQ(home_dir(), password_database_home()) << (value ? "empty" : "unset");
    }
}

}  // namespace
}  // namespace quorvane
