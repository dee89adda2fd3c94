#pragma once
// The process-wide lock around the active Store. Every use of the store goes
// through `lock_store`, which records the call site; waits and holds of one
// second or more are logged (target "quorvane_core::store::lock") with the
// call sites involved, and `store_lock_holder` tells who holds it right now.
//
// A holder that leaves by an exception poisons the lock; the next
// `lock_store` clears that, logs it and carries on. A holder that releases
// the lock with a transaction still open has it rolled back (and logged), so
// the next holder's writes are never joined to a transaction nobody commits.
//
// Reads need not queue behind each other: `read_store` hands out a read-only
// connection of the reader's own to the same databases, inside one read
// transaction (one write-ahead-log snapshot), without taking the lock. The
// lock stays for writes, for work that must see one moment across several
// calls, and for the project switch: `StoreGuard::replace_store` waits for
// the reads in flight, closes every reader connection and counts a new
// generation, so no read ever uses a closed or swapped store.
#include <atomic>
#include <quorvane/core/store/store.hpp>

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>

namespace quorvane::core {

class StoreGuard;
class StoreReadGuard;
struct ReadStamp;

namespace detail {
struct StoreReaders;
}

class StoreLock {
public:
    explicit StoreLock(Store store);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    // Counts the stores put in place by replace_store; starts at 0.
    std::uint64_t generation() const;
    // Reader connections open now (in use or idle).
    std::size_t open_readers() const;
    // Callers waiting for the lock now.
    std::size_t waiting() const { return waiting_.load(); }

private:
    friend class StoreGuard;
    friend class StoreReadGuard;
    friend StoreGuard lock_store(StoreLock& lock, std::source_location caller);
    friend StoreReadGuard read_store(StoreLock& lock, std::source_location caller);
    friend Result<std::filesystem::path> read_project_root(StoreLock& lock, std::source_location caller);
    friend std::optional<Result<std::filesystem::path>> known_project_root(StoreLock& lock);
    friend std::optional<ReadStamp> known_read_stamp(StoreLock& lock);

    std::mutex mutex_;
    std::atomic<std::size_t> waiting_{0};
    bool poisoned_ = false;  // guarded by mutex_
    Store store_;
    std::unique_ptr<detail::StoreReaders> readers_;
};

// Holding it is holding the store lock; dropping it releases the lock.
class StoreGuard {
public:
    StoreGuard(StoreGuard&& other) noexcept;
    StoreGuard& operator=(StoreGuard&&) = delete;
    StoreGuard(const StoreGuard&) = delete;
    StoreGuard& operator=(const StoreGuard&) = delete;
    ~StoreGuard();

    // The store. To put another store in its place, use replace_store: it
    // keeps the readers off the old one.
    Store& store() { return lock_->store_; }

    // Puts `next` in place of the store and gives the previous one back
    // (dropping it closes it). Waits for the reads in flight, closes every
    // reader connection of the previous store and starts a new generation;
    // reads begun afterwards see `next`.
    Store replace_store(Store next);
    Store& operator*() { return store(); }
    Store* operator->() { return &store(); }

    std::uint64_t sequence() const { return sequence_; }
    const std::source_location& caller() const { return caller_; }
    std::chrono::steady_clock::time_point since() const { return since_; }

private:
    friend StoreGuard lock_store(StoreLock& lock, std::source_location caller);
    StoreGuard(StoreLock& lock, std::unique_lock<std::mutex> held, std::uint64_t sequence, std::source_location caller,
               std::chrono::steady_clock::time_point since);

    StoreLock* lock_;
    std::unique_lock<std::mutex> held_;
    std::uint64_t sequence_;
    std::source_location caller_;
    std::chrono::steady_clock::time_point since_;
    int uncaught_at_start_;
    // The connection and its index's change count when the lock was taken: a
    // hold that changed the index counts as a write for the readers' caches
    // (a change of the user's state alone does not).
    const void* connection_at_start_;
    std::int64_t changes_at_start_;
};

// Blocks until the lock is free (call it on a blocking thread, never on an
// I/O task). Not recursive: a holder must drop its guard before locking again.
[[nodiscard]] StoreGuard lock_store(StoreLock& lock, std::source_location caller = std::source_location::current());

// A read of the store for one unit of work: a read-only connection of its own
// inside one read transaction, so the unit sees one consistent snapshot and
// neither waits for nor holds up other readers or the lock's holder. When the
// store is in memory (nothing else can reach its databases) or a reader
// connection cannot be opened, it holds the store lock instead and reads the
// locked store. Either way `store()` is read-only by contract; writes go
// through lock_store.
//
// A holder must not take the store lock or a second read before dropping it
// (a project switch waiting for this read would wait for ever).
class StoreReadGuard {
public:
    StoreReadGuard(StoreReadGuard&& other) noexcept;
    StoreReadGuard& operator=(StoreReadGuard&&) = delete;
    StoreReadGuard(const StoreReadGuard&) = delete;
    StoreReadGuard& operator=(const StoreReadGuard&) = delete;
    ~StoreReadGuard();

    Store& store() { return locked_ ? locked_->store() : *reader_; }
    Store& operator*() { return store(); }
    Store* operator->() { return &store(); }

    // True when this read holds the store lock rather than a reader connection.
    bool holds_lock() const { return locked_.has_value(); }

private:
    friend StoreReadGuard read_store(StoreLock& lock, std::source_location caller);
    StoreReadGuard(StoreLock& lock, std::unique_ptr<Store> reader);
    explicit StoreReadGuard(StoreGuard locked);

    StoreLock* lock_ = nullptr;
    std::unique_ptr<Store> reader_;  // with the lock's switch gate held shared
    std::optional<StoreGuard> locked_;
};

// Begins a read; blocks only while a project switch is under way (or, for a
// store in memory, while the lock is held). Call it on a blocking thread.
[[nodiscard]] StoreReadGuard read_store(StoreLock& lock, std::source_location caller = std::source_location::current());

// The project root recorded in the store (Store::project_root), as a read
// gives it; kept from one read to the next while no write through the lock
// and no switch came between, so most calls read nothing.
Result<std::filesystem::path> read_project_root(StoreLock& lock,
                                                std::source_location caller = std::source_location::current());

// What read_project_root would answer, when that is known without a read and
// without waiting (a project switch under way, the root not read since the
// last write): none otherwise. Safe on a thread that must not block.
std::optional<Result<std::filesystem::path>> known_project_root(StoreLock& lock);

// What a read sees, named without reading: the store's generation and the
// writes counted through the lock. Two reads with the same stamp see the same
// rows, so a value worked out in one read holds for every read of its stamp.
struct ReadStamp {
    std::uint64_t generation = 0;
    std::uint64_t writes = 0;
    bool operator==(const ReadStamp&) const = default;
    auto operator<=>(const ReadStamp&) const = default;
};

// The stamp of a read begun now, when that is known without waiting (none
// while a project switch is under way, or for a store in memory, whose reads
// hold the lock). Safe on a thread that must not block.
std::optional<ReadStamp> known_read_stamp(StoreLock& lock);

// The stamp of `read`, a store a read handed out on `lock` (read_store); none
// when the read holds the store lock instead of a reader of its own.
std::optional<ReadStamp> read_stamp(const StoreLock& lock, const Store& read);

struct StoreLockHolder {
    std::string caller;  // "file.cpp:42"
    std::chrono::steady_clock::duration held;
};

// Who holds the store lock now, and for how long; absent when nobody does.
std::optional<StoreLockHolder> store_lock_holder();

// "file:line": the file name after its last '/' or '\', and the line.
std::string caller_text(const std::source_location& location);

}  // namespace quorvane::core
