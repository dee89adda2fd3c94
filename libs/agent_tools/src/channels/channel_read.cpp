// channel_read: the agent's inbox (marked read once shown) or the history.
#include "quorvane/agent_tools/channels/channel_tools.hpp"

#include "memory/text_args.hpp"
#include "quorvane/agent_tools/memory/memory_client.hpp"
#include "quorvane/agent_tools/memory/memory_tools.hpp"

#include <quorvane/base/text.hpp>

#include <utility>

namespace quorvane::agent_tools {
namespace {

using memory_detail::given;
using memory_detail::text_member;

// Reads an integer field leniently: a non-object, an absent name, a non-integer value (3.0 counts
// as one) or a number too big for int64 all give nullopt, so callers pick their own fallback with
// value_or.
std::optional<std::int64_t> int_member(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    // JSON may hold an unsigned integer up to 2^64-1. Without this test, 2^63 would turn negative
    // when read as int64.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    return it->get<std::int64_t>();
}

// The pointer reaches into the object, so it is good only while that object lives unchanged. A
// field holding JSON null gives a non-null pointer, which is why callers still test the type.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Unlike int_member, this takes the value itself and holds it to an inclusive range. With 1 and 50
// as bounds, 1 and 50 pass while 0, 51, 2.0 and "2" give nullopt, which execute turns into an
// argument error.
std::optional<std::int64_t> integer_in(const nlohmann::json& value, std::int64_t low, std::int64_t high) {
    if (!value.is_number_integer()) return std::nullopt;
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    const auto number = value.get<std::int64_t>();
    return number < low || number > high ? std::nullopt : std::optional(number);
}

std::string sender_words(const nlohmann::json& message, std::string_view reader) {
    const nlohmann::json* kind = member(message, "sender_kind");
    if (kind == nullptr || !kind->is_string()) return "someone";
    const std::string& word = kind->get_ref<const std::string&>();
    if (word == "user") return "the user";
    // Kinds other than user and agent are shown by their own word, so "system" reads "the system".
    if (word != "agent") return "the " + word;
    const nlohmann::json* sender = member(message, "sender_id");
    const std::string id = sender != nullptr && sender->is_string() ? sender->get<std::string>() : "?";
    // The string test is repeated so that the "?" placeholder for a missing id can't match a
    // reader whose id happens to be "?".
    if (sender != nullptr && sender->is_string() && id == reader) return "you";
    const std::string name(base::trim_unicode_whitespace(text_member(message, "sender_name")));
    // Id a1 with the name Ada gives "Ada (a1)"; a blank name gives "agent a1". The id is kept in
    // both forms because it is what a reply tags.
    return name.empty() ? "agent " + id : name + " (" + id + ")";
}

// Turns the ids in mentions into words, looking names up in the mention_names object, which is
// keyed by id. For reader a1, mentions [a1, b2] and names {b2: Bo} give "tags you, Bo (b2)". An
// empty result means there is nothing to show, and the caller then leaves the part out.
std::string tag_words(const nlohmann::json& message, std::string_view reader) {
    const nlohmann::json* mentions = member(message, "mentions");
    if (mentions == nullptr || !mentions->is_array()) return {};
    const nlohmann::json* names = member(message, "mention_names");
    std::string out;
    for (const auto& tag : *mentions) {
        if (!tag.is_string()) continue;
        const std::string& id = tag.get_ref<const std::string&>();
        std::string name;
        if (id == reader) {
            name = "you";
        } else {
            // mention_names may be absent altogether; the names are then taken as blank and the
            // bare id is shown.
            const std::string known(base::trim_unicode_whitespace(names ? text_member(*names, id) : std::string()));
            name = known.empty() ? "agent " + id : known + " (" + id + ")";
        }
        out += (out.empty() ? "" : ", ") + name;
    }
    return out.empty() ? out : "tags " + out;
}

std::string message_text(const nlohmann::json& message) {
    const nlohmann::json* payload = member(message, "payload");
    std::string text;
    // The contains test must come first: operator[] on a const JSON object has no defined result
    // for a missing key.
    if (payload != nullptr && payload->is_object() && payload->contains("text") && (*payload)["text"].is_string()) {
        text = (*payload)["text"].get<std::string>();
    } else {
        // A payload without a text string is shown as compact JSON. The replace handler swaps out
        // invalid UTF-8, where the default one would throw from dump.
        text = payload != nullptr ? payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) : "null";
    }
    const std::size_t count = base::char_count(text);
    // Length is counted and cut in characters, not bytes, so a multibyte character is not split.
    // Text of exactly kChannelTextCut characters stays whole.
    if (count <= kChannelTextCut) return text;
    return std::string(base::truncate_chars(text, kChannelTextCut)) + " [\u2026cut at " +
           std::to_string(kChannelTextCut) + " of " + std::to_string(count) + " characters]";
}

std::string plural(std::size_t n) { return n == 1 ? "" : "s"; }

// Takes the answer by value so that its elements can be moved out instead of copied. Anything but
// an array becomes an internal error that quotes the answer.
Result<std::vector<nlohmann::json>> as_list(nlohmann::json answer) {
    if (!answer.is_array()) {
        return std::unexpected(internal_error("channel read: expected a list, got " +
                                              answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    }
    return std::vector<nlohmann::json>(std::make_move_iterator(answer.begin()), std::make_move_iterator(answer.end()));
}

// The agent id in the context wins; resolve_agent_field is asked only when there is none, and its
// error passes through to the caller.
Result<std::string> reader_of(const ToolContext& context) {
    if (context.agent_id) return *context.agent_id;
    return resolve_agent_field(context, "agent_id");
}

}  // namespace

// Builds one header line of parts joined by middle dots, then the text on the next line. A message
// with id 12, reply_to 9 and neither kind nor priority has the parts "#12", "message to #9" and
// "priority 50" among the others. Missing fields get fallbacks, so an incomplete message is still
// shown.
std::string render_channel_message(const nlohmann::json& message, const std::optional<std::string>& conversation_id,
                                   std::string_view reader, const ConversationTitles& titles) {
    std::vector<std::string> parts;
    parts.push_back("#" + std::to_string(int_member(message, "id").value_or(0)));
    const nlohmann::json* created = member(message, "created_at");
    parts.push_back(created != nullptr && created->is_string()
                        ? format_local_time(created->get_ref<const std::string&>())
                        : std::string());
    parts.push_back("from " + sender_words(message, reader));
    const nlohmann::json* kind = member(message, "kind");
    std::string kind_word = kind != nullptr && kind->is_string() ? kind->get<std::string>() : "message";
    if (const auto reply_to = int_member(message, "reply_to")) kind_word += " to #" + std::to_string(*reply_to);
    parts.push_back(std::move(kind_word));
    parts.push_back("priority " + std::to_string(int_member(message, "priority").value_or(50)));
    if (std::string tags = tag_words(message, reader); !tags.empty()) parts.push_back(std::move(tags));
    // The title stays unset when platform_id has no entry in titles, and describe_channel then has
    // to word the channel without it.
    std::optional<std::string> title;
    if (const nlohmann::json* platform = member(message, "platform_id"); platform != nullptr && platform->is_string()) {
        if (const auto it = titles.find(platform->get_ref<const std::string&>()); it != titles.end())
            title = it->second;
    }
    parts.push_back(describe_channel(message, conversation_id, title));

    std::string head;
    // The first part always starts with "#", so head is empty only before it and no separator
    // leads the line.
    for (const auto& part : parts) head += (head.empty() ? "" : " \u00b7 ") + part;
    return head + "\n" + message_text(message);
}

// Keeps the messages in the order they came in, unlike the history branch of execute, which
// reverses its list. The "oldest first" in the heading therefore rests on the order of the inbox
// answer.
std::string render_inbox(const std::vector<nlohmann::json>& messages, const std::optional<std::string>& conversation_id,
                         std::string_view reader, const ConversationTitles& titles, std::int64_t limit) {
    if (messages.empty()) return "Nothing new on the channel network.";
    std::size_t tagging = 0;
    for (const auto& message : messages) {
        const nlohmann::json* mentioned = member(message, "mentioned");
        // Only a real boolean true counts as tagging; a missing or differently typed field is
        // passed over.
        if (mentioned != nullptr && mentioned->is_boolean() && mentioned->get<bool>()) ++tagging;
    }
    std::string out = std::to_string(messages.size()) + " new on the channel network";
    if (tagging > 0) out += ", " + std::to_string(tagging) + " tagging you";
    out += " (oldest first; times are local, " + local_utc_offset() + "):";
    for (const auto& message : messages)
        out += "\n\n" + render_channel_message(message, conversation_id, reader, titles);
    // A full page is the only sign that more may wait. With limit 5, five messages add this hint
    // even if they were the last ones, hence "may".
    if (static_cast<std::int64_t>(messages.size()) >= limit) out += "\n\nMore may be waiting: call channel_read again.";
    return out;
}

// Looks up the titles for messages said in other conversations, ahead of rendering. A null door or
// a failed lookup just leaves ids out of the map; it is never an error.
ConversationTitles conversation_titles(ConversationsDoor* door, const ToolContext& context,
                                       const std::vector<nlohmann::json>& messages) {
    ConversationTitles titles;
    if (door == nullptr) return titles;
    std::vector<std::string> asked;
    for (const auto& message : messages) {
        const nlohmann::json* platform = member(message, "platform_id");
        const nlohmann::json* type = member(message, "channel_type");
        if (platform == nullptr || !platform->is_string() || type == nullptr || *type != "conversation") continue;
        const std::string& id = platform->get_ref<const std::string&>();
        // The conversation the agent is in now needs no lookup, since describe_channel is given
        // its id.
        if (context.conversation_id && *context.conversation_id == id) continue;
        // asked also remembers ids whose lookup failed, so ten messages from one untitled
        // conversation cost one call to the door, not ten.
        if (titles.contains(id) || std::find(asked.begin(), asked.end(), id) != asked.end()) continue;
        asked.push_back(id);
        if (auto title = door->conversation_title(context.workspace_root, id)) titles.emplace(id, std::move(*title));
    }
    return titles;
}

// Moves the reader's seen marker once per channel, to the highest id among the given messages. Ids
// 4 and 9 in one channel and 6 in another make two posts, with last_seen_id 9 and 6. An empty list
// posts nothing and succeeds.
Result<void> mark_channels_seen(std::string_view reader, const std::vector<nlohmann::json>& messages) {
    struct Group {
        std::string type;
        std::string platform;
        std::int64_t last = 0;
    };
    std::vector<Group> groups;
    for (const auto& message : messages) {
        std::string type = text_member(message, "channel_type");
        std::string platform = text_member(message, "platform_id");
        const std::int64_t id = int_member(message, "id").value_or(0);
        // A channel is identified by type and platform id together; matching on one alone could
        // merge two channels and mark unread messages as seen.
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return g.type == type && g.platform == platform; });
        if (it == groups.end()) {
            groups.push_back(Group{std::move(type), std::move(platform), id});
        } else {
            // Taking the maximum makes the marker independent of the order of the messages.
            it->last = std::max(it->last, id);
        }
    }
    for (const auto& group : groups) {
        const nlohmann::json marker = {{"channel_type", group.type},
                                       {"platform_id", group.platform},
                                       {"member_kind", "agent"},
                                       {"member_id", reader},
                                       {"last_seen_id", group.last}};
        // The first failed post ends the loop: groups already posted stay marked, and the rest are
        // left as they were.
        QV_TRY(remote_post_json("mark read", std::string(kChannelsPath) + "/seen", marker));
    }
    return {};
}

// The limit's default and maximum come from the same constants that execute checks, so the text
// and the check can't drift apart.
ToolDefinition ChannelReadTool::definition() const {
    return ToolDefinition{
        "channel_read",
        "Read the CHANNEL NETWORK. By default, what is new for you: messages that tag you, and new messages in the "
        "channels you have posted in \u2014 replies to you, and what others said there since \u2014 and, when your "
        "task writes in a shared channel with other tasks, everything said there you have not read yet. They are "
        "marked read, so the next call brings only what came after. With history: true, what was already said on "
        "this project's network (or in your task's shared channel) \u2014 every agent's messages, read or not, yours "
        "included; nothing is marked read, and before_id pages back. Oldest first, each with its id, sender (name "
        "and agent id), kind, priority and where it was said. Who is reading (you) is added for you. Answer with "
        "channel_post: reply_to the message's id, and tag its sender.",
        std::string(kMemoryCategory),
        {
            ToolParamSpec{"limit",
                          "How many messages at most (default " + std::to_string(kChannelReadDefaultLimit) + ", max " +
                              std::to_string(kChannelReadMaxLimit) + ").",
                          ParamType::Integer, false, nlohmann::json(kChannelReadDefaultLimit)},
            ToolParamSpec{"history",
                          "true = what was already said on this project's network (or your task's shared channel), "
                          "read or not, instead of what is new for you (default false).",
                          ParamType::Boolean, false, nlohmann::json(false)},
            ToolParamSpec{"before_id",
                          "With history: only messages before this id. Pass the oldest id you were shown to page "
                          "further back.",
                          ParamType::Integer, false, std::nullopt},
        },
    };
}

// Checks all arguments before any request is made, then takes one of two paths. The default path
// fetches the inbox, renders it and marks it read; the history path fetches a page of the feed and
// marks nothing.
Result<nlohmann::json> ChannelReadTool::execute(nlohmann::json args, const ToolContext& context) const {
    std::int64_t limit = kChannelReadDefaultLimit;
    if (const nlohmann::json* value = given(args, "limit")) {
        const auto read = integer_in(*value, 1, kChannelReadMaxLimit);
        if (!read) {
            return std::unexpected(
                invalid_argument("\"limit\" is a whole number from 1 to " + std::to_string(kChannelReadMaxLimit)));
        }
        limit = *read;
    }
    bool history = false;
    if (const nlohmann::json* value = given(args, "history")) {
        if (!value->is_boolean()) return std::unexpected(invalid_argument("\"history\" is true or false"));
        history = value->get<bool>();
    }
    std::optional<std::int64_t> before_id;
    if (const nlohmann::json* value = given(args, "before_id")) {
        before_id = integer_in(*value, 1, INT64_MAX);
        if (!before_id) return std::unexpected(invalid_argument("\"before_id\" is a message id"));
        // before_id without history is refused rather than ignored, so the caller doesn't mistake
        // new messages for an older page.
        if (!history) {
            return std::unexpected(
                invalid_argument("\"before_id\" pages back through the history: set \"history\": true"));
        }
    }

    if (!history) {
        const std::string reader = QV_TRY(reader_of(context));
        QV_TRY(join_shared_channel(context, reader));
        auto messages = QV_TRY(as_list(QV_TRY(channels_get_for_agent("channel read", "/inbox", reader, limit))));
        const ConversationTitles titles = conversation_titles(door_.get(), context, messages);
        // The text is complete before marking starts, so a failure there only adds a note and the
        // fetched messages still reach the agent.
        std::string text = render_inbox(messages, context.conversation_id, reader, titles, limit);
        // Only what was shown is marked; a channel left unmarked comes again.
        if (auto marked = mark_channels_seen(reader, messages); !marked) {
            text += "\n\n(Could not mark these read \u2014 they will come again: " + marked.error().display() + ")";
        }
        return memory_detail::text_answer(std::move(text));
    }

    QueryPairs query;
    std::string place;
    // A shared channel takes the place of the project feed, and the project id is required only
    // when there is no such channel.
    if (context.shared_channel) {
        query = {{"channel_type", "shared"}, {"platform_id", *context.shared_channel}};
        place = "in your task's shared channel";
    } else {
        query = {{"project_id", QV_TRY(require_project_id(context.workspace_root))}};
        place = "on this project's channel network";
    }
    // Here the reader only serves to word senders and tags as "you", yet failing to resolve it
    // still ends the call.
    const std::string reader = QV_TRY(reader_of(context));
    query.emplace_back("limit", std::to_string(limit));
    if (before_id) query.emplace_back("before_id", std::to_string(*before_id));
    auto messages = QV_TRY(as_list(QV_TRY(channels_get("channel history", "/feed", query))));
    const ConversationTitles titles = conversation_titles(door_.get(), context, messages);
    const std::string before = before_id ? "before #" + std::to_string(*before_id) + " " : std::string();
    if (messages.empty()) return memory_detail::text_answer("Nothing " + before + place + ".");

    std::string text = std::to_string(messages.size()) + " message" + plural(messages.size()) + " " + before + place +
                       " \u2014 every agent's, read or not (oldest first; times are local, " + local_utc_offset() +
                       "):";
    // The feed is taken to come newest first, so walking it backwards shows the oldest first. Ids
    // 9, 8, 7 are shown as 7, 8, 9.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        text += "\n\n" + render_channel_message(*it, context.conversation_id, reader, titles);
    }
    // back() is the oldest message of the page: after 9, 8, 7 with limit 3 the hint says before_id
    // 7, which continues without overlap. A page that isn't full gets no hint.
    if (static_cast<std::int64_t>(messages.size()) >= limit) {
        text += "\n\nOlder: channel_read with history: true and before_id: " +
                std::to_string(int_member(messages.back(), "id").value_or(0));
    }
    return memory_detail::text_answer(std::move(text));
}

}  // namespace quorvane::agent_tools
