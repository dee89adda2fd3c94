#pragma once
// Where the file-content route found a file, and the language its index row
// gives, kept for the read stamp of the read that found it: while no write
// and no project switch comes between, a later request for the same name is
// answered on the connection's I/O thread without a store read.
//
// Only a name found at its own path inside the project is kept (the file
// opened there): the first indexed file whose path holds the name, and every
// refusal, stay the store read's.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "quorvane/core/store/store_lock.hpp"

namespace quorvane::server {

struct FoundFile {
    std::filesystem::path root;  // the root the store recorded in that read
    std::filesystem::path file;  // the root joined with the name's path
    std::string answer;          // the file's path in the answer
    std::optional<std::string> language;
    bool large = false;  // above the size the I/O thread reads when it was found
};

class FoundFiles {
public:
    // Names kept at most; a table that is full starts over.
    static constexpr std::size_t kMaxNames = 2048;
    static constexpr std::size_t kMaxNameBytes = 1024;

    // What was found for `name` by a read of `store` at exactly `stamp`.
    std::shared_ptr<const FoundFile> find(const std::shared_ptr<core::StoreLock>& store, const core::ReadStamp& stamp,
                                          const std::string& name) const;
    // Keeps `found` for `name`, found by a read of `store` at `stamp`; what a
    // later stamp keeps already is not replaced by an earlier read's.
    void keep(const std::shared_ptr<core::StoreLock>& store, const core::ReadStamp& stamp, const std::string& name,
              FoundFile found);

    // The table of the file-content route.
    static FoundFiles& route_table();

private:
    bool same_store(const std::shared_ptr<core::StoreLock>& store) const {
        return !store_.owner_before(store) && !store.owner_before(store_);
    }

    mutable std::shared_mutex mutex_;
    // Held weakly: the lock's control block stays while it is held, so no
    // other store can take its place unnoticed.
    std::weak_ptr<core::StoreLock> store_;
    core::ReadStamp stamp_;
    std::unordered_map<std::string, std::shared_ptr<const FoundFile>> names_;
};

}  // namespace quorvane::server
