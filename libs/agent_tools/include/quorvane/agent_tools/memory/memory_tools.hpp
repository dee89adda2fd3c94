#pragma once
// The tools of the library "memory" that the standard dispatcher carries:
// recall_memory, carve_memory, pin_standing_order and unpin_standing_order.
// Each answers {"text": "<plain English for the agent>"}; each holds no
// state and keeps nothing locally — the memories and standing orders live on
// the remote memory service (memory_client.hpp), read anew on every call.
// ToolDispatcher::apply_memory_setting withholds the whole library when the
// user has memory off.
#include <quorvane/agent_tools/executor/tool.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::agent_tools {

class ToolDispatcher;

inline constexpr std::string_view kMemoryCategory = "memory";

// Registers recall_memory, carve_memory, pin_standing_order and
// unpin_standing_order, in this order.
void register_memory_tools(ToolDispatcher& dispatcher);

// {name} -> the memory's heading line ("[name] (type · carved 2024-05-01) —
// description") and its whole body.
class RecallMemoryTool final : public LibraryTool {
public:
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;
};

// The heading of a memory record (members read as text, absent ones empty).
std::string memory_heading(const nlohmann::json& record);

// {name, description, body, type?, importance?} -> posts the memory and
// answers "carved [name] — it will be there next time" ("updated" when the
// service says it existed).
class CarveMemoryTool final : public LibraryTool {
public:
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;
};

// The record carve_memory posts for these arguments, or the argument error.
Result<nlohmann::json> carve_record(const nlohmann::json& args, const ToolContext& context);

// One standing order of an agent's door.
struct StandingOrder {
    std::string id;
    std::string line;
    std::optional<std::string> expires_at;
    bool live = true;  // false: not in force yet
};

inline constexpr std::uint64_t kDefaultDoorCap = 5;

struct StandingOrderList {
    std::vector<StandingOrder> orders;
    std::uint64_t cap = kDefaultDoorCap;
};

// The door from the service's answer: `pins` (entries' missing members as
// empty text / none / live) and `cap` (a non-negative integer, else 5).
StandingOrderList standing_order_entries(const nlohmann::json& answer);
Result<StandingOrderList> load_standing_orders(std::string_view agent_id);
// "  1. Be brief  [until 2025-01-31]  (not in force yet)", one per order.
std::vector<std::string> standing_order_lines(const std::vector<StandingOrder>& orders, std::size_t first_number);
// The numbered door with its tail ("2 slots free." / "1 slot free." /
// "full — …"), or "your door is empty — {cap} slots free.".
std::string render_standing_orders(const StandingOrderList& door);
// The zero-based index that a number given by the agent names (a
// non-negative integer, or a text holding "+"? and digits), when 1 ≤ n ≤ count.
std::optional<std::size_t> parse_order_number(const nlohmann::json& value, std::size_t count);

// {line, evict?, expires_at?}: pins one order; on a full door without
// `evict` it shows the numbered door and sends nothing.
class PinStandingOrderTool final : public LibraryTool {
public:
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;
};

// {number (or pin)}: retires one order by its number.
class UnpinStandingOrderTool final : public LibraryTool {
public:
    ToolDefinition definition() const override;
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override;
};

}  // namespace quorvane::agent_tools
