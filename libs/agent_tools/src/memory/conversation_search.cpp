/*
 * Lets the agent search its past conversations and read one message from them by id. Both tools
 * ask a shared conversations door for raw JSON, turn each message into a `PastMessage` and print
 * it through `render_past_message`, so a message looks the same whichever tool found it. The id
 * printed by a search is what the reading tool takes, so the two are meant to be used in that
 * order. Finding nothing is answered as ordinary text, while a missing or failing door is an
 * error.
 */
#include "quorvane/agent_tools/memory/conversation_search.hpp"

#include "memory/text_args.hpp"
#include "quorvane/agent_tools/executor/dispatcher.hpp"
#include "quorvane/agent_tools/executor/picked_params.hpp"
#include "quorvane/agent_tools/executor/tool_context.hpp"
#include "quorvane/agent_tools/memory/memory_tools.hpp"

#include <cstdio>

namespace quorvane::agent_tools {
namespace {

using memory_detail::text_answer;
using memory_detail::text_member;

constexpr std::int64_t kMillisPerDay = 86'400'000;

// C++ division rounds toward zero, which would put instants shortly before 1970 on the wrong day.
// For -1 ms the plain quotient is 0, or 1970-01-01; the correction makes it -1, or 1969-12-31.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// The wording addresses the agent as "you", since it is the one reading the result. Any role other
// than "user" and "tool", an empty one included, is shown as the agent's own words.
std::string speaker(const PastMessage& message) {
    if (message.role == "user") return "the user said";
    if (message.role == "tool") return message.tool ? "you ran " + *message.tool : "you ran a tool";
    return "you said";
}

// Brings the asked count into the range 1 to `kSearchMaxLimit`: 0 becomes 1, and a larger number
// becomes the maximum. The comparison comes before the cast, so a huge value is capped rather than
// cut down to the width of `size_t`.
std::size_t search_limit(const nlohmann::json& args) {
    const auto asked = picked_count(args, "limit");
    if (!asked) return kSearchDefaultLimit;
    if (*asked == 0) return 1;
    return *asked >= kSearchMaxLimit ? kSearchMaxLimit : static_cast<std::size_t>(*asked);
}

}  // namespace

// Reads what is there instead of failing on an odd record: a timestamp or tool name that is absent
// or of another type leaves its optional field empty, and rendering has a wording for both cases.
PastMessage PastMessage::from_door(const nlohmann::json& value) {
    PastMessage message;
    message.conversation_id = text_member(value, "conversation_id");
    message.id = text_member(value, "message_id");
    message.title = text_member(value, "conversation_title");
    message.role = text_member(value, "role");
    message.text = text_member(value, "content");
    if (value.is_object()) {
        if (const auto ts = value.find("timestamp_ms"); ts != value.end() && ts->is_number_integer()) {
            // The JSON library keeps unsigned and signed integers apart, and a non-negative number
            // parsed from text is stored as unsigned, so both kinds need a branch.
            if (ts->is_number_unsigned()) {
                const auto raw = ts->get<std::uint64_t>();
                // A larger value would turn negative in the cast and show a false date. Left
                // unset, the message is printed as "undated".
                if (raw <= static_cast<std::uint64_t>(INT64_MAX)) message.timestamp = static_cast<std::int64_t>(raw);
            } else {
                message.timestamp = ts->get<std::int64_t>();
            }
        }
        if (const auto tool = value.find("tool_name"); tool != value.end() && tool->is_string()) {
            message.tool = tool->get<std::string>();
        }
    }
    return message;
}

// Worked through for 0 ms: z is 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which gives
// day 1, month 1 and year 369 + 1600 + 1 = 1970.
std::string utc_date_of_millis(std::int64_t millis) {
    // Days to civil date (Hinnant's algorithm), in 64-bit so any instant works.
    const std::int64_t z = floor_div(millis, kMillisPerDay) + 719468;
    // An era is 400 years, or 146097 days, after which the calendar repeats. Rounding down keeps
    // `doe` between 0 and 146096 for dates before the origin too.
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    // The three corrections take out the leap days gathered so far, so that dividing by 365 gives
    // the year within the era, 0 to 399.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March as 0. Any five of them in a row from there span 153 days,
    // which lets this formula replace a table of month lengths.
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next calendar year.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // The farthest 64-bit instant lies about 292 million years away, so the year takes at most
    // nine digits and a sign, well within the buffer.
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04lld-%02lld-%02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day));
    return buffer;
}

// A header line and then the whole text, for example "[1970-01-01 · Plans · the user said · id
// m7]". Only an unset timestamp reads "undated"; 0 is a real date.
std::string render_past_message(const PastMessage& message) {
    const std::string date = message.timestamp ? utc_date_of_millis(*message.timestamp) : "undated";
    return "[" + date + " \u00b7 " + message.title + " \u00b7 " + speaker(message) + " \u00b7 id " + message.id +
           "]\n" + message.text;
}

void register_conversation_tools(ToolDispatcher& dispatcher, const std::shared_ptr<ConversationsDoor>& door) {
    dispatcher.register_tool(std::make_shared<ReadConversationMessageTool>(door));
    dispatcher.register_tool(std::make_shared<SearchConversationsTool>(door));
}

// The default and maximum in the `limit` text are written out by hand, while `search_limit` uses
// the constants, so the two have to be changed together.
ToolDefinition SearchConversationsTool::definition() const {
    return ToolDefinition{
        "search_conversations",
        "Search the full text of your past conversations with this user in this project \u2014 your raw, "
        "word-for-word memory of everything said here, distinct from your distilled long-term memories. Use it when "
        "the user refers to something from another conversation, or when a recalled memory lacks the exact detail. "
        "Each result is the WHOLE message the match sits in, best matches first. This is your own memory of your "
        "shared history: weave it in naturally, don't narrate the search.",
        std::string(kMemoryCategory),
        {
            ToolParamSpec{"query", "Words to search for, e.g. \"delta coalescer\". Plain words work best.",
                          ParamType::String, true, std::nullopt},
            ToolParamSpec{"limit", "Max messages to return (default 6, max 20).", ParamType::Integer, false,
                          std::nullopt},
        },
    };
}

Result<nlohmann::json> SearchConversationsTool::execute(nlohmann::json args, const ToolContext& context) const {
    const std::string query = QV_TRY(memory_detail::required_text(args, "query"));
    if (!door_) return std::unexpected(internal_error("Search conversations: no conversations door"));
    auto found = door_->search_messages(context.workspace_root, query, search_limit(args));
    if (!found) return std::unexpected(internal_error(std::move(found.error().message)));
    if (found->empty()) return text_answer("nothing in your past conversations matches \"" + query + "\"");

    std::string blocks;
    std::size_t taken = 0;
    std::size_t total = 0;
    for (const auto& value : *found) {
        std::string block = render_past_message(PastMessage::from_door(value));
        // The first message is taken even when it alone exceeds the budget, so a match never
        // yields an empty answer. Sizes are bytes of the rendered block, header included, without
        // the blank lines between blocks. With a budget of 1000, blocks of 700, 200 and 300 stop
        // after the second, as the third would make 1200. Later, shorter ones are not tried, which
        // keeps the result an unbroken run of best matches.
        if (taken > 0 && total + block.size() > kSearchTextBudget) break;
        total += block.size();
        if (taken > 0) blocks += "\n\n";
        blocks += block;
        ++taken;
    }
    std::string text =
        std::to_string(taken) + " message(s) from your past conversations, best match first:\n\n" + blocks;
    // Counts what the budget left out of the matches the door returned: 6 found and 2 taken
    // reports 4.
    if (taken < found->size()) {
        text += "\n\n(" + std::to_string(found->size() - taken) +
                " more matching message(s) withheld to stay readable \u2014 narrow the query to reach them)";
    }
    return text_answer(std::move(text));
}

ToolDefinition ReadConversationMessageTool::definition() const {
    return ToolDefinition{
        "read_conversation_message",
        "Read ONE message from your past conversations in full, by the id a search_conversations result printed "
        "(\"\u00b7 id <id>]\"). Use it when a result was cut (\"[cut at N of M characters]\") and the part you need is "
        "past the cut. This is your own memory of your shared history: weave it in naturally, don't narrate the "
        "lookup.",
        std::string(kMemoryCategory),
        {ToolParamSpec{"id", "The message id from a search_conversations result.", ParamType::String, true,
                       std::nullopt}},
    };
}

// Prints the message without the size budget that a search applies, so a long one comes back whole
// as the door gave it.
Result<nlohmann::json> ReadConversationMessageTool::execute(nlohmann::json args, const ToolContext& context) const {
    const std::string id = QV_TRY(memory_detail::required_text(args, "id"));
    if (!door_) return std::unexpected(internal_error("Read conversation message: no conversations door"));
    auto found = door_->read_message(context.workspace_root, id);
    if (!found) return std::unexpected(internal_error(std::move(found.error().message)));
    // The door succeeded but knows no such id. This is told as text so the model can correct the
    // id and try again.
    if (!*found) {
        return text_answer("no message \"" + id +
                           "\" in your past conversations \u2014 use an id exactly as a search_conversations result "
                           "printed it");
    }
    return text_answer(render_past_message(PastMessage::from_door(**found)));
}

}  // namespace quorvane::agent_tools
