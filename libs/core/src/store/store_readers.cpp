// Reads of the store on connections of their own, and the project switch
// that keeps them off a store that is going away.
#include "store/store_readers.hpp"

#include "core_log.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/core/store/store_lock.hpp"
#include "store/store_sql.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace quorvane::core {

namespace detail {

namespace {

const char* const kReadLog = "quorvane_core::store::lock";

void check(int rc, const char* what) {
    if (rc != 0) throw std::runtime_error(std::string("store switch gate: ") + what + ": " + std::strerror(rc));
}

// One statement from the connection's cache; false when it fails.
bool run_cached(Store& store, std::string_view sql) {
    auto stmt = store.connection().prepare(sql);
    return stmt && stmt->run();
}

// Ends the read transaction; false when the connection is not fit for reuse.
bool end_read(Store& store) {
    if (!in_transaction(store.connection())) return true;
    if (run_cached(store, "COMMIT")) return true;
    return store.connection().exec("ROLLBACK") && !in_transaction(store.connection());
}

std::size_t reader_cap() {
    return std::max<std::size_t>(8, 2 * static_cast<std::size_t>(std::thread::hardware_concurrency()));
}

}  // namespace

SwitchGate::SwitchGate() {
    pthread_rwlockattr_t attr;
    check(pthread_rwlockattr_init(&attr), "attributes");
    check(pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP), "writer preference");
    check(pthread_rwlock_init(&rw_, &attr), "init");
    pthread_rwlockattr_destroy(&attr);
}

SwitchGate::~SwitchGate() { pthread_rwlock_destroy(&rw_); }

void SwitchGate::lock_shared() { check(pthread_rwlock_rdlock(&rw_), "read lock"); }
bool SwitchGate::try_lock_shared() { return pthread_rwlock_tryrdlock(&rw_) == 0; }
void SwitchGate::unlock_shared() { pthread_rwlock_unlock(&rw_); }
void SwitchGate::lock() { check(pthread_rwlock_wrlock(&rw_), "write lock"); }
void SwitchGate::unlock() { pthread_rwlock_unlock(&rw_); }

StoreReaders::StoreReaders() : cap(reader_cap()) {}

std::vector<std::unique_ptr<Store>> StoreReaders::adopt(const Store& store) {
    std::vector<std::unique_ptr<Store>> closing;
    {
        std::lock_guard lock(mutex);
        for (auto& parked : idle) closing.push_back(std::move(parked.store));
        idle.clear();
        open = 0;  // every reader is idle: the gate is held alone
    }
    generation.fetch_add(1, std::memory_order_acq_rel);
    database = store.database_path();
    memo = store.memo();
    failure_logged.store(false, std::memory_order_relaxed);
    return closing;
}

std::unique_ptr<Store> StoreReaders::take() {
    std::unique_ptr<Store> reader;
    {
        std::unique_lock lock(mutex);
        while (idle.empty() && open >= cap) {
            ++waiting;
            returned.wait(lock);
            --waiting;
        }
        if (!idle.empty()) {
            reader = std::move(idle.back().store);
            idle.pop_back();
        } else {
            ++open;  // a place for the one opened below
        }
    }
    if (!reader) {
        auto opened = Store::open_reader(database, memo);
        if (opened) reader = std::make_unique<Store>(std::move(*opened));
        if (!reader) {
            {
                std::lock_guard lock(mutex);
                --open;
                if (waiting > 0) returned.notify_one();
            }
            if (!failure_logged.exchange(true)) {
                core_logger(kReadLog)->warn("store read: no reader connection to {} ({}); reads take the store lock",
                                            path_text(database), display(opened.error()));
            }
            return nullptr;
        }
    }
    // Counted before the snapshot begins: it holds at least these writes.
    reader->set_read_version(memo->writes());
    if (!run_cached(*reader, "BEGIN")) {
        give_back(nullptr);
        return nullptr;
    }
    return reader;
}

void StoreReaders::give_back(std::unique_ptr<Store> reader) {
    if (reader && !end_read(*reader)) reader.reset();
    std::vector<std::unique_ptr<Store>> closing;
    {
        std::lock_guard lock(mutex);
        const auto now = Clock::now();
        if (reader) {
            idle.push_back(Idle{std::move(reader), now});
        } else {
            --open;
        }
        // The least recently used come first; close those left unused.
        std::size_t stale = 0;
        while (stale < idle.size() && now - idle[stale].since >= kIdleClose) ++stale;
        for (std::size_t i = 0; i < stale; ++i) closing.push_back(std::move(idle[i].store));
        idle.erase(idle.begin(), idle.begin() + static_cast<std::ptrdiff_t>(stale));
        open -= stale;
        if (waiting > 0) returned.notify_one();
    }
    // `closing` and a dropped reader close here, outside the lock.
}

}  // namespace detail

StoreLock::StoreLock(Store store) : store_(std::move(store)), readers_(std::make_unique<detail::StoreReaders>()) {
    readers_->adopt(store_);
    readers_->generation.store(0);
}

StoreLock::~StoreLock() = default;

std::uint64_t StoreLock::generation() const { return readers_->generation.load(std::memory_order_acquire); }

std::size_t StoreLock::open_readers() const {
    std::lock_guard lock(readers_->mutex);
    return readers_->open;
}

Store StoreGuard::replace_store(Store next) {
    detail::StoreReaders& readers = *lock_->readers_;
    readers.gate.lock();
    std::vector<std::unique_ptr<Store>> closing;
    try {
        closing = readers.adopt(next);
    } catch (...) {
        readers.gate.unlock();
        throw;
    }
    Store previous = std::exchange(lock_->store_, std::move(next));
    // The old readers close before the gate opens and before the previous
    // store is dropped, so its files are left by every connection at once.
    closing.clear();
    readers.gate.unlock();
    return previous;
}

StoreReadGuard::StoreReadGuard(StoreLock& lock, std::unique_ptr<Store> reader)
    : lock_(&lock), reader_(std::move(reader)) {}

StoreReadGuard::StoreReadGuard(StoreGuard locked) : locked_(std::move(locked)) {}

StoreReadGuard::StoreReadGuard(StoreReadGuard&& other) noexcept
    : lock_(std::exchange(other.lock_, nullptr)), reader_(std::move(other.reader_)), locked_(std::move(other.locked_)) {
    other.locked_.reset();
}

StoreReadGuard::~StoreReadGuard() {
    if (!reader_) return;  // a locked read releases with its guard; a moved-from one holds nothing
    detail::StoreReaders& readers = *lock_->readers_;
    readers.give_back(std::move(reader_));
    readers.gate.unlock_shared();
}

StoreReadGuard read_store(StoreLock& lock, std::source_location caller) {
    detail::StoreReaders& readers = *lock.readers_;
    for (;;) {
        readers.gate.lock_shared();
        const bool in_memory = readers.database.empty();
        if (!in_memory) {
            std::unique_ptr<Store> reader;
            try {
                reader = readers.take();
            } catch (...) {
                readers.gate.unlock_shared();
                throw;
            }
            if (reader) return StoreReadGuard(lock, std::move(reader));
        }
        // The gate is left before the lock is taken: a switch holds the lock
        // while it waits for the gate.
        readers.gate.unlock_shared();
        StoreGuard locked = lock_store(lock, caller);
        // A store in memory is what a reindex puts in place while it moves
        // the files: when the new store is in place by the time the lock is
        // ours, read beside the lock like every other read, instead of
        // making the reads that queued meanwhile take turns.
        if (in_memory && !readers.database.empty()) continue;
        return StoreReadGuard(std::move(locked));
    }
}

namespace {

// The root kept by an earlier read, with the gate held shared.
std::optional<Result<std::filesystem::path>> kept_root(detail::StoreReaders& readers) {
    if (readers.database.empty()) return std::nullopt;
    const std::uint64_t generation = readers.generation.load(std::memory_order_acquire);
    const std::uint64_t writes = readers.memo->writes();
    std::lock_guard known(readers.root_mutex);
    if (readers.known_root && readers.known_root->generation == generation && readers.known_root->writes == writes)
        return readers.known_root->root;
    return std::nullopt;
}

}  // namespace

std::optional<Result<std::filesystem::path>> known_project_root(StoreLock& lock) {
    detail::StoreReaders& readers = *lock.readers_;
    if (!readers.gate.try_lock_shared()) return std::nullopt;
    auto root = kept_root(readers);
    readers.gate.unlock_shared();
    return root;
}

std::optional<ReadStamp> known_read_stamp(StoreLock& lock) {
    detail::StoreReaders& readers = *lock.readers_;
    if (!readers.gate.try_lock_shared()) return std::nullopt;
    std::optional<ReadStamp> stamp;
    if (!readers.database.empty())
        stamp = ReadStamp{readers.generation.load(std::memory_order_acquire), readers.memo->writes()};
    readers.gate.unlock_shared();
    return stamp;
}

std::optional<ReadStamp> read_stamp(const StoreLock& lock, const Store& read) {
    // The read holds the gate shared: the generation cannot move under it.
    const auto version = read.read_version();
    if (!version) return std::nullopt;
    return ReadStamp{lock.generation(), *version};
}

Result<std::filesystem::path> read_project_root(StoreLock& lock, std::source_location caller) {
    detail::StoreReaders& readers = *lock.readers_;
    readers.gate.lock_shared();
    auto kept = kept_root(readers);
    readers.gate.unlock_shared();
    if (kept) return std::move(*kept);

    auto read = read_store(lock, caller);
    auto root = read->project_root();
    if (const auto version = read->read_version(); version && !read.holds_lock()) {
        // Still inside the read: the generation cannot move under it.
        std::lock_guard known(readers.root_mutex);
        readers.known_root = detail::StoreReaders::KnownRoot{readers.generation.load(), *version, root};
    }
    return root;
}

}  // namespace quorvane::core
