#pragma once
// A temporary HOME (the user-wide global_state.db lives under it) and a
// folder for index files, for store tests.
#include "quorvane/core/store/store.hpp"

#include "quorvane/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quorvane::core::testing {

class StoreTest : public ::testing::Test {
protected:
    quorvane::testing::TempDir home;
    quorvane::testing::ScopedEnv home_env{"HOME", home.path().string()};
    quorvane::testing::TempDir dir;

    std::filesystem::path index_path(const std::string& name = "index") const {
        std::filesystem::create_directories(dir.path() / name);
        return dir.path() / name / "quorvane.db";
    }

    Store open_index(const std::string& name = "index") const {
        auto store = Store::open(index_path(name));
        if (!store) ADD_FAILURE() << display(store.error());
        return std::move(store).value();
    }

    static Store memory() {
        auto store = Store::open_in_memory();
        if (!store) ADD_FAILURE() << display(store.error());
        return std::move(store).value();
    }
};

// Unwraps a result in a test, failing it with the error's display text.
template <typename T>
T ok(Result<T> result) {
    if (!result) {
        ADD_FAILURE() << display(result.error());
        throw std::runtime_error(display(result.error()));
    }
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace quorvane::core::testing
