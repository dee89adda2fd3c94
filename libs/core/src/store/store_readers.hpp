#pragma once
// The read side of the store lock: the reader connections of the current
// store and the gate that keeps reads and a project switch apart.
#include "quorvane/core/store/store.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace quorvane::core::detail {

// Reads hold it shared for their whole unit of work; replacing the store
// holds it alone. A switch that waits keeps new reads out, so a steady stream
// of reads cannot hold a switch off for ever.
class SwitchGate {
public:
    SwitchGate();
    ~SwitchGate();
    SwitchGate(const SwitchGate&) = delete;
    SwitchGate& operator=(const SwitchGate&) = delete;

    void lock_shared();
    // False, at once, when a switch holds the gate or waits for it.
    bool try_lock_shared();
    void unlock_shared();
    void lock();
    void unlock();

private:
    pthread_rwlock_t rw_;
};

struct StoreReaders {
    using Clock = std::chrono::steady_clock;

    // A reader connection unused for this long is closed.
    static constexpr auto kIdleClose = std::chrono::seconds(30);

    SwitchGate gate;

    // Written only while the gate is held alone.
    std::atomic<std::uint64_t> generation{0};
    std::filesystem::path database;  // empty: the store is in memory, reads take the lock
    std::shared_ptr<MemoCache> memo;
    std::atomic<bool> failure_logged{false};

    // The recorded project root as a read at (generation, writes) found it.
    struct KnownRoot {
        std::uint64_t generation;
        std::uint64_t writes;
        Result<std::filesystem::path> root;
    };
    std::mutex root_mutex;
    std::optional<KnownRoot> known_root;  // guarded by root_mutex

    // The connections of the current generation.
    mutable std::mutex mutex;
    std::condition_variable returned;
    struct Idle {
        std::unique_ptr<Store> store;
        Clock::time_point since;
    };
    std::vector<Idle> idle;  // the most recently used last
    std::size_t open = 0;    // idle and in use
    std::size_t waiting = 0;
    const std::size_t cap;

    StoreReaders();

    // With the gate held alone: `store` is the one reads see from now on.
    // Gives back the idle connections of the old one, for the caller to close.
    std::vector<std::unique_ptr<Store>> adopt(const Store& store);

    // With the gate held shared: an idle connection, a new one, or, at the
    // cap, the next one given back. Null when a new one cannot be opened or
    // its read transaction cannot begin.
    std::unique_ptr<Store> take();
    // Ends the read transaction and parks the connection for the next read.
    void give_back(std::unique_ptr<Store> reader);
};

}  // namespace quorvane::core::detail
