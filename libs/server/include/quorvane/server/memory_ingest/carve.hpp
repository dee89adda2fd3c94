#pragma once
// The carve plan: what one conversation sends to the memory server. A little
// context from turns already slept, then every turn still owed, with the ids
// the run loop stamps once the conversation is in memory.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/server/memory_sleep/ledger.hpp"

namespace quorvane::server {

struct CarveItem {
    std::string role;
    std::string text;
    std::optional<std::string> at;
    std::optional<std::string> model;
    bool context = false;  // only shows what came before; not itself owed

    bool operator==(const CarveItem&) const = default;
};

struct CarvePlan {
    std::vector<CarveItem> items;       // context first, then new items, in turn order
    std::vector<std::string> owed_ids;  // every turn not slept yet, blank ones included
    std::uint64_t new_items = 0;        // items that are not context
};

// Pure: touches no store.
CarvePlan plan_carve(const std::vector<SleepTurn>& turns);

// Appends one turn (trimmed; a blank one adds nothing). Consecutive assistant
// turns with the same `context` are joined by a line break, the later turn's
// `at` and `model` winning where present.
void push_carve_item(CarvePlan& plan, const SleepTurn& turn, bool context);

}  // namespace quorvane::server
