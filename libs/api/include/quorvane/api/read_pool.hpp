#pragma once
// Read-only connections to an API's data database. In WAL mode a reader sees
// the last committed state and neither waits for the writer nor holds it up,
// so reads taken here do not queue behind each other or behind a write that
// holds the engine's connection lock.
//
// Connections are opened on demand up to a cap and kept for reuse; a lease
// runs inside one read transaction, so a unit of work (a count and its page)
// sees a single snapshot. When no connection can be opened, `lease` answers
// none and the caller reads through the write connection instead.
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "quorvane/base/sqlite.hpp"

namespace quorvane::api {

class ReadPool {
public:
    // `capacity` connections at most; at least one.
    ReadPool(std::filesystem::path database, std::size_t capacity);
    ~ReadPool();
    ReadPool(const ReadPool&) = delete;
    ReadPool& operator=(const ReadPool&) = delete;

    // A connection in a read transaction; back to the pool when dropped.
    class Lease {
    public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();
        base::Connection& operator*() { return *connection_; }

    private:
        friend class ReadPool;
        Lease(ReadPool& pool, std::unique_ptr<base::Connection> connection)
            : pool_(&pool), connection_(std::move(connection)) {}
        ReadPool* pool_;
        std::unique_ptr<base::Connection> connection_;
    };

    // Waits while every connection is leased and the cap is reached.
    std::optional<Lease> lease();

    std::size_t capacity() const { return capacity_; }
    // Connections open now, leased or idle.
    std::size_t open_count() const;

private:
    void give_back(std::unique_ptr<base::Connection> connection);

    const std::filesystem::path database_;
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<base::Connection>> idle_;
    std::size_t open_ = 0;
    bool failure_logged_ = false;
};

// The size of an engine's pool: one connection per core, at most eight.
std::size_t default_read_pool_size();

}  // namespace quorvane::api
