#pragma once
// A per-request (and per-response) slot where layers and handlers leave typed
// notes for each other: one value per type, looked up by type.
#include <any>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace quorvane::net {

class Extensions {
public:
    template <typename T>
    void insert(T value) {
        values_[std::type_index(typeid(T))] = std::move(value);
    }

    template <typename T>
    T* get() {
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
    }

    template <typename T>
    const T* get() const {
        auto it = values_.find(std::type_index(typeid(T)));
        return it == values_.end() ? nullptr : std::any_cast<T>(&it->second);
    }

    template <typename T>
    bool contains() const {
        return values_.contains(std::type_index(typeid(T)));
    }

    template <typename T>
    void remove() {
        values_.erase(std::type_index(typeid(T)));
    }

private:
    std::unordered_map<std::type_index, std::any> values_;
};

}  // namespace quorvane::net
