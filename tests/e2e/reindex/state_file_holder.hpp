// The state files beside a project's index, held by a writer of the test's
// own: the project's user_state.db and the user's global_state.db, which
// every connection to an index has attached.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "quorvane/base/sqlite.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {

// The project's user_state.db: the one under the world's workspaces.
inline std::filesystem::path user_state_db(const World& world) {
    for (const auto& entry : std::filesystem::directory_iterator(world.data() / "WORKSPACE")) {
        const std::filesystem::path file = entry.path() / "index" / "user_state.db";
        if (std::filesystem::exists(file)) return file;
    }
    return {};
}

// A write transaction on `file`, open until it goes, as a writer of its own
// holds it (BEGIN IMMEDIATE takes the file's write lock at once).
inline std::optional<base::Connection> hold_writes(const std::filesystem::path& file) {
    base::OpenOptions options;
    options.create = false;
    auto conn = base::Connection::open(file, options);
    if (!conn) {
        ADD_FAILURE() << file << ": " << conn.error().message;
        return std::nullopt;
    }
    if (auto begun = conn->exec("BEGIN IMMEDIATE"); !begun) {
        ADD_FAILURE() << file << ": " << begun.error().message;
        return std::nullopt;
    }
    return std::move(*conn);
}

}  // namespace quorvane::server::e2e
