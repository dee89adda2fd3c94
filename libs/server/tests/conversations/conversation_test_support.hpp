#pragma once
// Shared pieces of the conversation store's tests: a private HOME with two
// project roots, bodies from JSON text, and direct reads of the database.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/base/sqlite.hpp"
#include "quorvane/server/conversations/records.hpp"
#include "quorvane/server/conversations/schema.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace quorvane::server::conversation_testing {

namespace fs = std::filesystem;

class StoreTest : public ::testing::Test {
protected:
    quorvane::testing::TempDir dir;
    quorvane::testing::ScopedEnv home{"HOME", dir.path().string()};
    fs::path root = dir.path() / "shop";
    fs::path other_root = dir.path() / "garden";

    fs::path db_path() const { return dir.path() / ".quorvane" / "conversations.db"; }

    ConversationPaths paths(const fs::path& of) const {
        auto made = conversations_db_path(of);
        EXPECT_TRUE(made);
        return *made;
    }

    static ConversationInput input(const std::string& json) {
        auto read = ConversationInput::read(json);
        EXPECT_TRUE(read) << json << ": " << (read ? "" : read.error().message);
        return read ? std::move(*read) : ConversationInput{};
    }

    // A connection of the test's own, past the store's opening.
    base::Connection raw() const {
        auto conn = base::Connection::open(db_path());
        EXPECT_TRUE(conn) << (conn ? "" : conn.error().message);
        return std::move(*conn);
    }

    // The first column of every row of `sql`, as text ("NULL" for NULL).
    std::vector<std::string> column(const std::string& sql) const {
        base::Connection conn = raw();
        auto st = conn.prepare_uncached(sql);
        EXPECT_TRUE(st) << sql;
        std::vector<std::string> out;
        while (st && st->step().value_or(false)) out.push_back(st->column_is_null(0) ? "NULL" : st->column_text(0));
        return out;
    }

    std::string scalar(const std::string& sql) const {
        auto values = column(sql);
        return values.empty() ? "(no row)" : values.front();
    }
};

}  // namespace quorvane::server::conversation_testing
