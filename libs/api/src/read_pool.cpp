/*
 * Lends out read-only database connections, up to a fixed number, so that reads can run side by
 * side. lease takes an idle connection or opens a new one, begins a transaction on it and wraps it
 * in a Lease, whose destructor hands it to give_back. mutex_ guards the idle list and open_, which
 * counts idle, lent and still opening connections together. A pool has to outlive its leases,
 * since a lease keeps a pointer to it.
 */
#include "quorvane/api/read_pool.hpp"

#include <algorithm>
#include <thread>

#include <sqlite3.h>

#include "quorvane/base/log.hpp"

namespace quorvane::api {

namespace {

// SQLite turns autocommit off while an explicit transaction is open, so 0 means one is.
bool in_transaction(const base::Connection& connection) { return sqlite3_get_autocommit(connection.raw()) == 0; }

// Ends the lease's read transaction; false when the connection is not fit
// for another lease.
bool end_read(base::Connection& connection) {
    if (!in_transaction(connection)) return true;
    if (auto done = connection.prepare("COMMIT"); done && done->run()) return true;
    // Should the commit fail, the connection is kept only if a rollback really closes the
    // transaction; otherwise its old snapshot would leak into the next lease.
    return connection.exec("ROLLBACK") && !in_transaction(connection);
}

}  // namespace

// hardware_concurrency may return 0 when it cannot tell, which the clamp turns into 1; 16 threads
// give 8.
std::size_t default_read_pool_size() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

// A capacity of 0 would make lease wait for ever, so it becomes 1.
ReadPool::ReadPool(std::filesystem::path database, std::size_t capacity)
    : database_(std::move(database)), capacity_(std::max<std::size_t>(capacity, 1)) {}

ReadPool::~ReadPool() = default;

ReadPool::Lease::Lease(Lease&& other) noexcept : pool_(other.pool_), connection_(std::move(other.connection_)) {}

ReadPool::Lease::~Lease() {
    // A moved-from lease holds no connection and gives nothing back.
    if (connection_) pool_->give_back(std::move(connection_));
}

std::optional<ReadPool::Lease> ReadPool::lease() {
    std::unique_ptr<base::Connection> connection;
    {
        std::unique_lock lock(mutex_);
        returned_.wait(lock, [&] { return !idle_.empty() || open_ < capacity_; });
        if (!idle_.empty()) {
            connection = std::move(idle_.back());
            idle_.pop_back();
        } else {
            ++open_;  // the place of the one opened below, outside the lock
        }
    }
    if (!connection) {
        base::OpenOptions options;
        options.read_only = true;
        options.busy_timeout = std::chrono::milliseconds(5000);
        options.foreign_keys = false;
        options.no_mutex = true;  // one lease uses it at a time
        options.error_name = ".quorvane-api/data.db";
        auto opened = base::Connection::open(database_, options);
        if (!opened) {
            bool first = false;
            {
                std::lock_guard lock(mutex_);
                // Gives up the place reserved above, then wakes one waiter, which may try an open
                // itself.
                --open_;
                // exchange returns the old flag, so the warning is logged once for the pool, not
                // at each failure.
                first = !std::exchange(failure_logged_, true);
            }
            returned_.notify_one();
            if (first)
                base::logger("quorvane_api::engine")
                    ->warn("no read connection ({}); reads take the connection lock", opened.error().message);
            return std::nullopt;
        }
        connection = std::make_unique<base::Connection>(std::move(*opened));
    }
    if (auto begun = connection->prepare("BEGIN"); !begun || !begun->run()) {
        // Null tells give_back to free the place without returning a connection; the local one is
        // closed on return.
        give_back(nullptr);
        return std::nullopt;
    }
    return Lease(*this, std::move(connection));
}

void ReadPool::give_back(std::unique_ptr<base::Connection> connection) {
    // The transaction ends before the lock is taken, so that database work does not hold up other
    // leases.
    if (connection && !end_read(*connection)) connection.reset();
    {
        std::lock_guard lock(mutex_);
        if (connection)
            idle_.push_back(std::move(connection));
        else
            --open_;
    }
    returned_.notify_one();
}

std::size_t ReadPool::open_count() const {
    std::lock_guard lock(mutex_);
    return open_;
}

}  // namespace quorvane::api
