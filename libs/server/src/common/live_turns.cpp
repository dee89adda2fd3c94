/*
 * Counts the holds alive for each conversation id in one process-wide table, with a mutex around
 * each access to the counts. Making a hold adds one and releasing or destroying it takes one away,
 * so an id is in the table just while its count is above zero.
 */
#include "quorvane/server/common/live_turns.hpp"

#include <utility>

namespace quorvane::server {

LiveTurnHold::LiveTurnHold(LiveTurnHold&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), conversation_id_(std::move(other.conversation_id_)) {}

LiveTurnHold& LiveTurnHold::operator=(LiveTurnHold&& other) noexcept {
    if (this != &other) {
        // The old hold must be dropped before its owner and id are overwritten, or its count would
        // never come down.
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        conversation_id_ = std::move(other.conversation_id_);
    }
    return *this;
}

LiveTurnHold::~LiveTurnHold() { release(); }

void LiveTurnHold::release() {
    if (auto* owner = std::exchange(owner_, nullptr)) owner->drop(conversation_id_);
}

LiveTurnHold LiveTurns::hold(std::string conversation_id) {
    if (conversation_id.empty()) return {};
    std::lock_guard lock(mutex_);
    ++counts_[conversation_id];
    return LiveTurnHold(this, std::move(conversation_id));
}

bool LiveTurns::holds(std::string_view conversation_id) const {
    std::lock_guard lock(mutex_);
    return counts_.find(conversation_id) != counts_.end();
}

void LiveTurns::drop(const std::string& conversation_id) {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(conversation_id);
    if (it == counts_.end()) return;
    // Two holds on one id count 2, then 1, then the entry goes: holds() tests presence alone.
    if (--it->second == 0) counts_.erase(it);
}

LiveTurns& live_turns() {
    static LiveTurns table;
    return table;
}

}  // namespace quorvane::server
