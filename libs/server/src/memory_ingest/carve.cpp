/*
 * Splits turns into those already slept and those still owed, and builds one plan with the last
 * few slept turns as context, followed by the owed ones. plan_carve passes each turn to
 * push_carve_item, which drops blank text and joins neighbouring assistant turns.
 */
#include "quorvane/server/memory_ingest/carve.hpp"

#include <algorithm>

#include "quorvane/base/text.hpp"

namespace quorvane::server {

namespace {
// Enough earlier talk for the memory server to read the owed turns in context.
constexpr std::size_t kContextTurns = 4;
}  // namespace

void push_carve_item(CarvePlan& plan, const SleepTurn& turn, bool context) {
    const std::string_view text = base::trim_unicode_whitespace(turn.text);
    if (text.empty()) return;
    if (!plan.items.empty()) {
        CarveItem& last = plan.items.back();
        // The context flag must match too, or an owed reply would vanish into a context item and
        // not be counted as new.
        if (last.role == "assistant" && turn.role == "assistant" && last.context == context) {
            last.text += '\n';
            last.text += text;
            if (turn.at) last.at = turn.at;
            if (turn.model) last.model = turn.model;
            return;
        }
    }
    plan.items.push_back(CarveItem{turn.role, std::string(text), turn.at, turn.model, context});
}

CarvePlan plan_carve(const std::vector<SleepTurn>& turns) {
    std::vector<const SleepTurn*> slept;
    std::vector<const SleepTurn*> owed;
    for (const auto& turn : turns) (turn.slept ? slept : owed).push_back(&turn);
    CarvePlan plan;
    // With 10 slept turns first is 6, so 6 to 9 are kept; with 4 or fewer, all are.
    const std::size_t first = slept.size() > kContextTurns ? slept.size() - kContextTurns : 0;
    for (std::size_t i = first; i < slept.size(); ++i) push_carve_item(plan, *slept[i], true);
    for (const auto* turn : owed) {
        push_carve_item(plan, *turn, false);
        // Recorded even if the turn was blank or joined to another, so owed_ids can be longer than
        // new_items.
        plan.owed_ids.push_back(turn->id);
    }
    plan.new_items = static_cast<std::uint64_t>(
        std::ranges::count_if(plan.items, [](const CarveItem& item) { return !item.context; }));
    return plan;
}

}  // namespace quorvane::server
