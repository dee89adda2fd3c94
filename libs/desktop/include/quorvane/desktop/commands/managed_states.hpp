#pragma once
// The desktop's managed states: one instance per type, registered at start
// and reached by type from the native commands (never through a payload).
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace quorvane::desktop {

class ManagedStates {
public:
    // Registers `state` as the one instance of T. False (and `state` is not
    // kept) when a T is registered already: the first registration stands.
    template <typename T>
    bool manage(std::shared_ptr<T> state) {
        std::unique_lock lock(mutex_);
        return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(state))).second;
    }

    template <typename T, typename... Args>
    bool emplace(Args&&... args) {
        return manage(std::make_shared<T>(std::forward<Args>(args)...));
    }

    // The registered T, or null when none was registered.
    template <typename T>
    std::shared_ptr<T> get() const {
        std::shared_lock lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace quorvane::desktop
