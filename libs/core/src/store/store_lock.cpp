/*
 * Hands out exclusive, scoped use of a store: taking the lock yields a guard, and destroying that
 * guard releases it. A process-wide record notes who took a lock last, so slow waits can be logged
 * with a name and other code can ask who holds it. On release the guard first settles the store
 * (open transaction rolled back, index writes announced to the memo cache), then clears its
 * record, and frees the mutex last. An exception unwinding through a guard marks the lock
 * poisoned, which the next taker logs and clears.
 */
#include "quorvane/core/store/store_lock.hpp"

#include "core_log.hpp"
#include "store/store_sql.hpp"

#include <sqlite3.h>

#include <atomic>
#include <exception>

namespace quorvane::core {

namespace {

using Clock = std::chrono::steady_clock;

const char* const kLockLog = "quorvane_core::store::lock";

struct HolderRecord {
    std::uint64_t sequence = 0;
    std::source_location caller;
    Clock::time_point since;
};

std::atomic<std::uint64_t> g_acquisitions{0};
std::mutex g_holder_mutex;
std::optional<HolderRecord> g_holder;  // guarded by g_holder_mutex

std::optional<HolderRecord> copy_holder() {
    std::lock_guard lock(g_holder_mutex);
    return g_holder;
}

// What a hold compares to tell whether it wrote to the index (the user's
// state beside it, tabs and UI keys, is no write for the readers' caches).
std::int64_t index_changes(Store& store) { return store.index_change_count(); }

std::int64_t whole_ms(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

std::string caller_text(const std::source_location& location) {
    std::string_view file = location.file_name();
    if (const auto cut = file.find_last_of("/\\"); cut != std::string_view::npos) file.remove_prefix(cut + 1);
    return std::string(file) + ":" + std::to_string(location.line());
}

StoreGuard lock_store(StoreLock& lock, std::source_location caller) {
    const auto wait_began = Clock::now();
    // Copied before blocking, since a releasing guard clears its record and the name would be gone
    // once the wait ends. The lock may have changed hands several times meanwhile, so this names
    // the first holder seen, not necessarily the slowest.
    const auto holder_at_start = copy_holder();

    ++lock.waiting_;
    std::unique_lock held(lock.mutex_);
    --lock.waiting_;

    const auto waited = Clock::now() - wait_began;
    if (waited >= std::chrono::seconds(1)) {
        auto log = detail::core_logger(kLockLog);
        if (holder_at_start) {
            log->info("store lock: {} waited {}ms; {} had it when the wait began", caller_text(caller),
                      whole_ms(waited), caller_text(holder_at_start->caller));
        } else {
            log->info("store lock: {} waited {}ms", caller_text(caller), whole_ms(waited));
        }
    }
    // Read and reset with the mutex held, as the destructor sets it, so one taker reports each
    // poisoning.
    if (lock.poisoned_) {
        lock.poisoned_ = false;
        detail::core_logger(kLockLog)->error(
            "store lock: a panic left it poisoned; cleared at {} and carrying on (the panic is the line before "
            "this in the log)",
            caller_text(caller));
    }

    const std::uint64_t sequence = g_acquisitions.fetch_add(1);
    const auto since = Clock::now();
    {
        std::lock_guard record(g_holder_mutex);
        g_holder = HolderRecord{sequence, caller, since};
    }
    return StoreGuard(lock, std::move(held), sequence, caller, since);
}

// The mutex is already held here, so the connection and change count are a steady baseline for the
// destructor to compare with.
StoreGuard::StoreGuard(StoreLock& lock, std::unique_lock<std::mutex> held, std::uint64_t sequence,
                       std::source_location caller, Clock::time_point since)
    : lock_(&lock),
      held_(std::move(held)),
      sequence_(sequence),
      caller_(caller),
      since_(since),
      uncaught_at_start_(std::uncaught_exceptions()),
      connection_at_start_(lock.store_.connection().raw()),
      changes_at_start_(index_changes(lock.store_)) {}

// Moving held_ leaves the source without the mutex, which makes its destructor return early; the
// release work runs once.
StoreGuard::StoreGuard(StoreGuard&& other) noexcept
    : lock_(other.lock_),
      held_(std::move(other.held_)),
      sequence_(other.sequence_),
      caller_(other.caller_),
      since_(other.since_),
      uncaught_at_start_(other.uncaught_at_start_),
      connection_at_start_(other.connection_at_start_),
      changes_at_start_(other.changes_at_start_) {}

StoreGuard::~StoreGuard() {
    if (!held_.owns_lock()) return;  // moved from

    // A transaction left open would swallow the next holder's writes.
    base::Connection& conn = lock_->store_.connection();
    if (detail::in_transaction(conn)) {
        auto rolled_back = conn.exec("ROLLBACK");
        detail::core_logger(kLockLog)->warn(
            "store lock: {} released it with a transaction open; {}", caller_text(caller_),
            rolled_back ? std::string("rolled it back") : "rollback failed: " + rolled_back.error().message);
    }
    // Counted after the writes are committed (or rolled back) and before the
    // lock is free: a read that sees the new count sees the writes. A store
    // put in place during the hold has a new memo cache of its own.
    Store& store = lock_->store_;
    if (store.connection().raw() == connection_at_start_ && index_changes(store) != changes_at_start_ && store.memo()) {
        store.memo()->note_write();
    }

    {
        std::lock_guard record(g_holder_mutex);
        // The record is shared by all locks: if lock A took sequence 4 and lock B then took 5,
        // releasing A must leave B's record alone.
        if (g_holder && g_holder->sequence == sequence_) g_holder.reset();
    }
    const auto held = Clock::now() - since_;
    if (held >= std::chrono::seconds(1)) {
        detail::core_logger(kLockLog)->info("store lock: {} held it for {}ms", caller_text(caller_), whole_ms(held));
    }
    // Compared with the starting count, so a guard taken during unwinding (1 at start, 1 at end)
    // does not poison; 0 to 1 does.
    if (std::uncaught_exceptions() > uncaught_at_start_) lock_->poisoned_ = true;
    held_.unlock();
}

// A snapshot that may be outdated on return; it is also empty briefly between a taker gaining the
// mutex and writing its record.
std::optional<StoreLockHolder> store_lock_holder() {
    const auto holder = copy_holder();
    if (!holder) return std::nullopt;
    return StoreLockHolder{caller_text(holder->caller), Clock::now() - holder->since};
}

}  // namespace quorvane::core
