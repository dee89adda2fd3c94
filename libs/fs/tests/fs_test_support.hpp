#pragma once
// Shared set-up for the fs tests: a project folder in a temporary folder,
// with HOME and XDG_CONFIG_HOME pointed at an empty folder so that the
// user's own git configuration cannot change the outcome.
#include <quorvane/testing/temp_dir.hpp>

#include <filesystem>
#include <string>

namespace quorvane::fs::testing_support {

class IsolatedHome {
public:
    IsolatedHome()
        : home_env_("HOME", home_.path().string()), xdg_env_("XDG_CONFIG_HOME", (home_.path() / ".config").string()) {}
    const quorvane::testing::TempDir& home() const { return home_; }

private:
    quorvane::testing::TempDir home_;
    quorvane::testing::ScopedEnv home_env_;
    quorvane::testing::ScopedEnv xdg_env_;
};

inline void make_dir(const std::filesystem::path& p) { std::filesystem::create_directories(p); }

}  // namespace quorvane::fs::testing_support
