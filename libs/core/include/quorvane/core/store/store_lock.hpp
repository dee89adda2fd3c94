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
#include <quorvane/core/store/store.hpp>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>

namespace quorvane::core {

class StoreGuard;

class StoreLock {
public:
    explicit StoreLock(Store store) : store_(std::move(store)) {}
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

private:
    friend class StoreGuard;
    friend StoreGuard lock_store(StoreLock& lock, std::source_location caller);

    std::mutex mutex_;
    bool poisoned_ = false;  // guarded by mutex_
    Store store_;
};

// Holding it is holding the store lock; dropping it releases the lock.
class StoreGuard {
public:
    StoreGuard(StoreGuard&& other) noexcept;
    StoreGuard& operator=(StoreGuard&&) = delete;
    StoreGuard(const StoreGuard&) = delete;
    StoreGuard& operator=(const StoreGuard&) = delete;
    ~StoreGuard();

    // The store; may be replaced (project switch, reindex) while held.
    Store& store() { return lock_->store_; }
    Store& operator*() { return store(); }
    Store* operator->() { return &store(); }

    std::uint64_t sequence() const { return sequence_; }
    const std::source_location& caller() const { return caller_; }
    std::chrono::steady_clock::time_point since() const { return since_; }

private:
    friend StoreGuard lock_store(StoreLock& lock, std::source_location caller);
    StoreGuard(StoreLock& lock, std::unique_lock<std::mutex> held, std::uint64_t sequence,
               std::source_location caller, std::chrono::steady_clock::time_point since);

    StoreLock* lock_;
    std::unique_lock<std::mutex> held_;
    std::uint64_t sequence_;
    std::source_location caller_;
    std::chrono::steady_clock::time_point since_;
    int uncaught_at_start_;
};

// Blocks until the lock is free (call it on a blocking thread, never on an
// I/O task). Not recursive: a holder must drop its guard before locking again.
[[nodiscard]] StoreGuard lock_store(StoreLock& lock,
                                    std::source_location caller = std::source_location::current());

struct StoreLockHolder {
    std::string caller;  // "file.cpp:42"
    std::chrono::steady_clock::duration held;
};

// Who holds the store lock now, and for how long; absent when nobody does.
std::optional<StoreLockHolder> store_lock_holder();

// "file:line": the file name after its last '/' or '\', and the line.
std::string caller_text(const std::source_location& location);

}  // namespace quorvane::core
