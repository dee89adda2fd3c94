#pragma once
// The catalog a vendor's image models are read from: installed whole, read
// beside refreshes, with one flag so that only one refresh runs at a time.
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace quorvane::server {

template <class Catalog>
class CatalogSlot {
public:
    std::shared_ptr<const Catalog> installed() const {
        std::shared_lock guard(lock_);
        return installed_;
    }
    void install(std::shared_ptr<const Catalog> made) {
        std::unique_lock guard(lock_);
        installed_ = std::move(made);
    }

    std::atomic<bool> refreshing{false};

private:
    mutable std::shared_mutex lock_;
    std::shared_ptr<const Catalog> installed_;
};

}  // namespace quorvane::server
