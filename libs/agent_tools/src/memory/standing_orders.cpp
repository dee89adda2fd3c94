// pin_standing_order and unpin_standing_order: an agent's door of standing
// orders, read from the service before every change and again after it, so
// the numbers an answer shows are the ones the next call uses.
#include "memory/text_args.hpp"
#include "quorvane/agent_tools/memory/memory_client.hpp"
#include "quorvane/agent_tools/memory/memory_tools.hpp"

#include <quorvane/base/text.hpp>

#include <charconv>
#include <limits>

namespace quorvane::agent_tools {
namespace {

using memory_detail::text_answer;
using memory_detail::text_member;

// Reads a whole string as one unsigned decimal number. " +2 " gives 2, while "2.", "two", "-1" and
// a number too large for 64 bits give nothing.
std::optional<std::uint64_t> number_in_text(std::string_view text) {
    text = base::trim_unicode_whitespace(text);
    // std::from_chars does not accept a leading plus sign, so one is removed by hand; a second one
    // still makes the parse fail.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects text with anything after the digits; without it "3rd" would be read as
    // 3.
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        // The newline goes in front of each line once there is text, so the result has none at its
        // end and render_standing_orders can add its own.
        if (!out.empty()) out.push_back('\n');
        out += line;
    }
    return out;
}

}  // namespace

// Turns the service's answer into a list without ever refusing it: wrong shapes leave the defaults
// of StandingOrderList and StandingOrder in place.
StandingOrderList standing_order_entries(const nlohmann::json& answer) {
    StandingOrderList door;
    if (!answer.is_object()) return door;
    // The sign is checked before the conversion, because a negative cap read as unsigned would
    // become a huge one. A negative or fractional cap is ignored.
    if (const auto cap = answer.find("cap"); cap != answer.end() && cap->is_number_integer() &&
                                             (cap->is_number_unsigned() || cap->get<std::int64_t>() >= 0)) {
        door.cap = cap->get<std::uint64_t>();
    }
    const auto pins = answer.find("pins");
    if (pins == answer.end() || !pins->is_array()) return door;
    // A malformed pin still takes its place in the list, with an empty id and line. The numbers
    // shown to the agent are positions in this list, so every entry must keep its slot.
    for (const auto& pin : *pins) {
        StandingOrder order;
        order.id = text_member(pin, "id");
        order.line = text_member(pin, "line");
        if (pin.is_object()) {
            if (const auto expires = pin.find("expires_at"); expires != pin.end() && expires->is_string()) {
                order.expires_at = expires->get<std::string>();
            }
            if (const auto live = pin.find("live"); live != pin.end() && live->is_boolean()) {
                order.live = live->get<bool>();
            }
        }
        door.orders.push_back(std::move(order));
    }
    return door;
}

// Both tools read the door through this function, before and after a change, so the numbers in an
// answer come from a fresh read.
Result<StandingOrderList> load_standing_orders(std::string_view agent_id) {
    const nlohmann::json answer = QV_TRY(get_standing_orders(agent_id));
    return standing_order_entries(answer);
}

// Numbers the orders in list order, counting up from first_number. An order that expires on
// "2025-06-30T00:00:00Z" and is not live yet ends in "[until 2025-06-30]  (not in force yet)".
std::vector<std::string> standing_order_lines(const std::vector<StandingOrder>& orders, std::size_t first_number) {
    std::vector<std::string> lines;
    lines.reserve(orders.size());
    std::size_t number = first_number;
    for (const auto& order : orders) {
        std::string line = "  " + std::to_string(number++) + ". " + order.line;
        if (order.expires_at) line += "  [until " + std::string(base::truncate_chars(*order.expires_at, 10)) + "]";
        if (!order.live) line += "  (not in force yet)";
        lines.push_back(std::move(line));
    }
    return lines;
}

// The list is numbered from 1, which is what parse_order_number expects back. Changing the start
// here without changing it there would make the tools drop the wrong order.
std::string render_standing_orders(const StandingOrderList& door) {
    if (door.orders.empty()) return "your door is empty \u2014 " + std::to_string(door.cap) + " slots free.";
    const std::uint64_t count = door.orders.size();
    std::string tail;
    // Subtracting only when count is below cap keeps the unsigned result from wrapping. Four
    // orders under a cap of 5 give "1 slot free."; a door holding more than its cap is reported as
    // full.
    if (count < door.cap) {
        const std::uint64_t free = door.cap - count;
        tail = std::to_string(free) + (free == 1 ? " slot free." : " slots free.");
    } else {
        tail = "full \u2014 pinning another means evicting one of these by its number.";
    }
    return "your standing orders now:\n" + join_lines(standing_order_lines(door.orders, 1)) + "\n" + tail;
}

// Turns the number an agent gives into an index into orders. With three orders, 2 or "2" gives
// index 1, while 0, 4, -1 and 2.0 give nothing. With count 0 no number is valid.
std::optional<std::size_t> parse_order_number(const nlohmann::json& value, std::size_t count) {
    std::optional<std::uint64_t> number;
    if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>();
    } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        number = static_cast<std::uint64_t>(value.get<std::int64_t>());
    } else if (value.is_string()) {
        number = number_in_text(value.get_ref<const std::string&>());
    }
    // The lower bound must be tested before the subtraction, since 0 minus 1 would wrap to the
    // largest value.
    if (!number || *number < 1 || *number > count) return std::nullopt;
    return static_cast<std::size_t>(*number - 1);
}

// The limit of 5 in this text is only words for the model; execute goes by the cap the service
// reports.
ToolDefinition PinStandingOrderTool::definition() const {
    return ToolDefinition{
        "pin_standing_order",
        "Pin one STANDING ORDER about how you work \u2014 an imperative that then rides ahead of every message you "
        "receive, whatever it is about. This is NOT carve_memory: a memory is a FACT you recall when the subject "
        "comes near it; a standing order is a RULE that reaches you even when nothing in the conversation pulls it. "
        "Pin what you keep getting wrong, or what the user has asked you to always do. You hold at most 5 \u2014 if "
        "the door is full this tool shows you the numbered list and you choose which to drop. Write it as a short, "
        "sharp instruction to yourself, not as a fact.",
        std::string(kMemoryCategory),
        {
            ToolParamSpec{"line",
                          "The imperative itself, e.g. \"Read the file before claiming what it contains.\" Short, "
                          "and in the second person.",
                          ParamType::String, true, std::nullopt},
            ToolParamSpec{"evict",
                          "Which existing order to drop, by its number in the list this tool shows you. Only needed "
                          "when the door is already full.",
                          ParamType::Integer, false, std::nullopt},
            ToolParamSpec{"expires_at",
                          "Optional ISO date after which the rule stops applying \u2014 use it for anything tied to a "
                          "season or a situation, so it cannot quietly outlive its truth.",
                          ParamType::String, false, std::nullopt},
        },
    };
}

// Checks the line, reads the door, settles which order to drop, posts, then reads the door again.
// The two early answers come back as ordinary text with the numbered list, so the agent can call
// again with a valid number.
Result<nlohmann::json> PinStandingOrderTool::execute(nlohmann::json args, const ToolContext& context) const {
    const std::string line = QV_TRY(memory_detail::required_text(args, "line"));
    const std::string agent = QV_TRY(resolve_agent_field(context, "agent_id"));
    const StandingOrderList door = QV_TRY(load_standing_orders(agent));
    const std::size_t count = door.orders.size();

    std::optional<std::string> dropped_id;
    // A given evict is honoured even when there is room, and a bad one stops the pin instead of
    // being ignored.
    if (const nlohmann::json* evict = memory_detail::given(args, "evict")) {
        const auto index = parse_order_number(*evict, count);
        if (!index) {
            return text_answer("no standing order numbered " +
                               evict->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + " \u2014 " +
                               render_standing_orders(door));
        }
        // The service is told the order's id, not its number, so the choice does not depend on
        // positions in its own list.
        dropped_id = door.orders[*index].id;
    }
    // This comes after evict has been resolved, so a full door blocks the pin only when no order
    // was chosen to go.
    if (!dropped_id && count >= door.cap) {
        return text_answer(
            "your door is full, so pinning this means dropping one. Call again with \"evict\" set to the number you "
            "want to lose.\n" +
            render_standing_orders(door));
    }

    // The double braces make an object with one member; single braces would make a two-element
    // array.
    nlohmann::json body = {{"line", line}};
    if (dropped_id) body["evict"] = *dropped_id;
    if (const nlohmann::json* expires = memory_detail::given(args, "expires_at");
        expires != nullptr && expires->is_string() && !expires->get_ref<const std::string&>().empty()) {
        body["expires_at"] = *expires;
    }
    QV_TRY(post_standing_order(agent, body));

    std::string dropped;
    if (dropped_id) {
        // The words of the dropped order come from the list read before the post, since the later
        // read is expected to show the door after the change.
        for (const auto& order : door.orders) {
            if (order.id == *dropped_id) {
                dropped = " (dropped \"" + order.line + "\")";
                break;
            }
        }
    }
    const StandingOrderList now = QV_TRY(load_standing_orders(agent));
    return text_answer("pinned" + dropped + " \u2014 it now rides every message.\n" + render_standing_orders(now));
}

ToolDefinition UnpinStandingOrderTool::definition() const {
    return ToolDefinition{
        "unpin_standing_order",
        "Retire a standing order you no longer hold. Give the number shown in the list from pin_standing_order; "
        "calling it without a valid number just shows you the list.",
        std::string(kMemoryCategory),
        {ToolParamSpec{"number", "Which order to retire, by its number in the list.", ParamType::Integer, false,
                       std::nullopt}},
    };
}

// An empty door is answered before the arguments are looked at. Otherwise a missing or invalid
// number changes nothing and returns the list, so calling without arguments is a way to read it.
Result<nlohmann::json> UnpinStandingOrderTool::execute(nlohmann::json args, const ToolContext& context) const {
    const std::string agent = QV_TRY(resolve_agent_field(context, "agent_id"));
    const StandingOrderList door = QV_TRY(load_standing_orders(agent));
    if (door.orders.empty()) return text_answer(render_standing_orders(door));

    const nlohmann::json* given = memory_detail::given(args, "number");
    // "pin" is accepted as a second name for the argument, but only when "number" is missing or
    // null. An invalid "number" is not replaced by it.
    if (given == nullptr) given = memory_detail::given(args, "pin");
    const auto index = given != nullptr ? parse_order_number(*given, door.orders.size()) : std::nullopt;
    if (!index) return text_answer("tell me which one by its number. " + render_standing_orders(door));

    // This is a reference into door, so door has to stay alive and unchanged until the answer is
    // built; the second read goes into its own list for that reason.
    const StandingOrder& retired = door.orders[*index];
    QV_TRY(delete_standing_order(agent, retired.id));
    const StandingOrderList now = QV_TRY(load_standing_orders(agent));
    return text_answer("unpinned \"" + retired.line + "\".\n" + render_standing_orders(now));
}

}  // namespace quorvane::agent_tools
