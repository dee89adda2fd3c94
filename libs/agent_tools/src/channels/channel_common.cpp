// What the channel tools share: registration, the channel requests, the
// shared-channel join, the place phrase and the local time forms.
#include "quorvane/agent_tools/channels/channel_tools.hpp"

#include "clock/local_clock.hpp"
#include "quorvane/agent_tools/executor/dispatcher.hpp"

#include <quorvane/base/text.hpp>
#include <quorvane/base/time.hpp>

#include <cstdio>
#include <ctime>

namespace quorvane::agent_tools {
namespace {

// Carries the channel requests and the texts built from their answers. The request helpers put a
// path tail behind kChannelsPath and hand the remote call's failure back to the caller. The place
// phrase reads its members through string_or_empty, so a missing or mistyped one counts as empty
// text. Local times are read first as RFC 3339, then through parse_naive_utc, and last shown as
// shortened input. Nothing is kept between calls.
std::string string_or_empty(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return {};
    const auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "%Y-%m-%dT%H:%M:%S%.f" without an offset, read as UTC.
std::optional<std::time_t> parse_naive_utc(std::string_view text) {
    // Takes exactly `count` ASCII digits, so a sign or a blank inside a field refuses the whole
    // text.
    auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
        if (at + count > text.size()) return std::nullopt;
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    // The length test comes first because the fixed positions after it are read unchecked;
    // "2024-05-01T09:30:00" is exactly 19 long.
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    const auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
    const auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    std::size_t end = 19;
    // A fraction is checked but dropped, since the result counts whole seconds; a dot without
    // digits is refused.
    if (end < text.size() && text[end] == '.') {
        ++end;
        const std::size_t first = end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == first) return std::nullopt;
    }
    if (end != text.size()) return std::nullopt;
    // Refuse fields beyond their range rather than letting timegm roll them over.
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is tested before the day because it indexes kDays; month 0 or 13 would read
    // outside the table.
    if (*month < 1 || *month > 12 || *day < 1 || *day > kDays[*month - 1] || *hour > 23 || *minute > 59 ||
        *second > 60) {
        return std::nullopt;
    }
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so 2024-05 becomes 124 and 4.
    tm.tm_year = *year - 1900;
    tm.tm_mon = *month - 1;
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    // timegm reads the fields as UTC, where mktime would apply the machine's own zone.
    return ::timegm(&tm);
}

}  // namespace

void register_channel_tools(ToolDispatcher& dispatcher) {
    dispatcher.register_tool(std::make_shared<ChannelPostTool>());
    dispatcher.register_tool(std::make_shared<ChannelReadTool>());
}

void register_channel_read_with_conversations(ToolDispatcher& dispatcher, std::shared_ptr<ConversationsDoor> door) {
    // Without a channel_read already in the dispatcher this does nothing, so it has to run after
    // register_channel_tools.
    if (!dispatcher.tool("channel_read")) return;
    dispatcher.register_tool(std::make_shared<ChannelReadTool>(std::move(door)));
}

// All or nothing: one element that is not text, or is blank, refuses the list. An empty array
// gives an empty list, and duplicates stay in order.
std::optional<std::vector<std::string>> trimmed_string_list(const nlohmann::json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(value.size());
    for (const auto& element : value) {
        if (!element.is_string()) return std::nullopt;
        // The view points into the JSON element itself; get_ref avoids a temporary string that
        // would be gone by the next line.
        const std::string_view text = base::trim_unicode_whitespace(element.get_ref<const std::string&>());
        if (text.empty()) return std::nullopt;
        out.emplace_back(text);
    }
    return out;
}

Result<nlohmann::json> channels_get_for_agent(std::string_view context, std::string_view tail, std::string member_id,
                                              std::int64_t limit) {
    return remote_get_member_page(context, std::string(kChannelsPath) + std::string(tail), std::move(member_id),
                                  std::to_string(limit));
}

Result<nlohmann::json> channels_get(std::string_view context, std::string_view tail, const QueryPairs& query) {
    return remote_get_query(context, std::string(kChannelsPath) + std::string(tail), query);
}

Result<void> join_shared_channel(const ToolContext& context, std::string_view agent_id) {
    // Without a shared channel this succeeds and sends nothing.
    if (!context.shared_channel) return {};
    const nlohmann::json membership = {
        {"channel_type", "shared"}, {"platform_id", *context.shared_channel},
        {"member_kind", "agent"},   {"member_id", agent_id},
        {"from_start", true},
    };
    auto joined = remote_put_json("join the shared channel", std::string(kChannelsPath) + "/members", membership);
    if (!joined) return std::unexpected(std::move(joined.error()));
    return {};
}

std::string describe_channel(const nlohmann::json& message, const std::optional<std::string>& conversation_id,
                             const std::optional<std::string>& title) {
    const std::string platform = string_or_empty(message, "platform_id");
    const std::string type = string_or_empty(message, "channel_type");
    const std::string name(base::trim_unicode_whitespace(string_or_empty(message, "channel_name")));
    const std::string& shown = name.empty() ? platform : name;
    if (type == "shared") return name.empty() ? "in shared channel " + platform : "in shared channel \"" + name + "\"";
    if (type == "project") return "in the project channel";
    // The title is used only for a conversation other than the caller's; without one the phrase
    // stays general.
    if (type == "conversation") {
        if (conversation_id && *conversation_id == platform) return "in this conversation";
        if (title) return "in another conversation, \"" + *title + "\"";
        return "in another conversation";
    }
    // Other types show the name, or else the id: type "task" with id "42" and no name gives "in
    // task 42".
    return "in " + type + " " + shown;
}

std::string format_local_time(std::string_view text) {
    std::optional<std::time_t> instant;
    if (auto parsed = base::parse_rfc3339_millis(text)) {
        instant = clock::seconds_of_millis(*parsed);
    } else {
        instant = parse_naive_utc(text);
    }
    if (instant) return clock::local_minute_text(*instant);
    // Text neither reader accepts is shown shortened: "2024-13-01T09:30:00" fails on its month and
    // becomes "2024-13-01 09:30".
    std::string head(base::truncate_chars(text, 16));
    for (char& c : head) {
        if (c == 'T') c = ' ';
    }
    return head;
}

std::string local_utc_offset() {
    // The offset is the one in force now, which can differ from that of an older time shown by
    // format_local_time.
    const std::tm tm = clock::local_tm(std::time(nullptr));
    long offset = tm.tm_gmtoff;
    const char sign = offset < 0 ? '-' : '+';
    // The sign is taken off before dividing, or the remainders would be negative too: -12600 gives
    // 3 hours and 30 minutes, shown as "-03:30".
    if (offset < 0) offset = -offset;
    char out[32];
    const long hours = offset / 3600, minutes = offset % 3600 / 60, seconds = offset % 60;
    if (seconds != 0) {
        std::snprintf(out, sizeof out, "%c%02ld:%02ld:%02ld", sign, hours, minutes, seconds);
    } else {
        std::snprintf(out, sizeof out, "%c%02ld:%02ld", sign, hours, minutes);
    }
    return out;
}

}  // namespace quorvane::agent_tools
