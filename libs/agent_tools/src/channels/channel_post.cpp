// channel_post: one message into the channel the context points at.
#include "quorvane/agent_tools/channels/channel_tools.hpp"

#include "memory/text_args.hpp"
#include "quorvane/agent_tools/memory/memory_client.hpp"
#include "quorvane/agent_tools/memory/memory_tools.hpp"

#include <array>

namespace quorvane::agent_tools {
namespace {

using memory_detail::given;

// Sends one agent message to the channel network and reports back what the service stored. The
// channel comes from the context alone, through channel_of, and the caller's arguments are checked
// before the join or the post is sent. A new message carries its channel in the body, while a
// reply is addressed by its parent's id in the path. The service's answer, not the arguments, then
// feeds the sentence shown to the agent. This list is both the check on `kind` and, through
// join_kinds, the wording of its refusal.
constexpr std::array<std::string_view, 5> kKinds = {"message", "request", "reply", "alert", "status"};

struct Channel {
    std::string type;
    // Left empty for a project channel; execute sends the project id in its place.
    std::string platform_id;
    // May be absent for shared and task channels, and is then sent as null.
    std::optional<std::string> project_id;
};

// The order decides when a context carries several ids: a conversation wins over a shared channel,
// that over a task, and the project is the last resort. Conversation and project channels go
// through require_project_id, the other two through lookup_project_id; a failure of either ends
// the post.
Result<Channel> channel_of(const ToolContext& context) {
    if (context.conversation_id) {
        return Channel{"conversation", *context.conversation_id, QV_TRY(require_project_id(context.workspace_root))};
    }
    if (context.shared_channel) {
        return Channel{"shared", *context.shared_channel, QV_TRY(lookup_project_id(context.workspace_root))};
    }
    if (context.task_id) return Channel{"task", *context.task_id, QV_TRY(lookup_project_id(context.workspace_root))};
    return Channel{"project", {}, QV_TRY(require_project_id(context.workspace_root))};
}

// A JSON integer within [low, high].
std::optional<std::int64_t> integer_in(const nlohmann::json& value, std::int64_t low, std::int64_t high) {
    // A number written as 50.0 is a JSON float and is refused, although its value is whole.
    if (!value.is_number_integer()) return std::nullopt;
    // Unsigned values are compared before the conversion, because 9223372036854775808 read as
    // int64_t would turn negative.
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return std::nullopt;
    }
    const auto number = value.get<std::int64_t>();
    if (number < low || number > high) return std::nullopt;
    return number;
}

std::string join_kinds() {
    std::string out;
    for (const auto kind : kKinds) {
        if (!out.empty()) out += ", ";
        out += kind;
    }
    return out;
}

// Builds the answer's text from what the service returned, so a priority it changed is shown as
// changed. A missing id reads as 0 and a missing priority as 50. For a task post with id 12,
// priority 70 and two mentions the text is "posted #12 to this task's channel at priority 70,
// tagging 2 agents".
std::string sentence(const nlohmann::json& answer, const ToolContext& context) {
    const auto integer = [&](std::string_view name) -> std::optional<std::int64_t> {
        if (!answer.is_object()) return std::nullopt;
        const auto it = answer.find(name);
        if (it == answer.end() || !it->is_number_integer()) return std::nullopt;
        return it->get<std::int64_t>();
    };
    const std::int64_t id = integer("id").value_or(0);
    const std::int64_t priority = integer("priority").value_or(50);
    std::string type = memory_detail::text_member(answer, "channel_type");
    // The contains test has to come before the subscript, since operator[] on a const JSON object
    // is undefined for a missing key.
    if (!answer.is_object() || !answer.contains("channel_type") || !answer["channel_type"].is_string()) {
        type = "channel";
    }
    std::string out;
    // The answer's own reply_to selects this form. No title is passed on, so a reply landing in
    // another conversation is described without its name.
    if (const auto reply_to = integer("reply_to")) {
        out = "replied #" + std::to_string(id) + " to #" + std::to_string(*reply_to) + " " +
              describe_channel(answer, context.conversation_id, std::nullopt) + " at priority " +
              std::to_string(priority);
    } else if (type == "shared") {
        out = "posted #" + std::to_string(id) + " to the shared channel at priority " + std::to_string(priority);
    } else {
        out =
            "posted #" + std::to_string(id) + " to this " + type + "'s channel at priority " + std::to_string(priority);
    }
    if (answer.is_object()) {
        if (const auto mentions = answer.find("mentions");
            mentions != answer.end() && mentions->is_array() && !mentions->empty()) {
            const std::size_t n = mentions->size();
            out += ", tagging " + std::to_string(n) + " agent" + (n == 1 ? "" : "s");
        }
    }
    return out;
}

}  // namespace

// The defaults given here, 50 and "message", are repeated as starting values in execute, and the
// range 1 to 100 stands here only as prose. Change both places together, or agents are told
// something other than what is enforced.
ToolDefinition ChannelPostTool::definition() const {
    return ToolDefinition{
        "channel_post",
        "Post a message on the CHANNEL NETWORK \u2014 where the user and the other agents follow work as it happens "
        "(the user watches it in the User Monitor). Post progress, findings and results of longer work: a review "
        "that started or found something, a map that was rebuilt, a refactor pass that finished. Write only the "
        "message: where it goes (this conversation, this task, the shared channel your task writes in with other "
        "tasks, this project) and who sent it (you) are added for you. Tag agents by id to direct a message at "
        "them; a tag alerts, it does not run them. Returns the message id, for a later reply_to.",
        std::string(kMemoryCategory),
        {
            ToolParamSpec{"text",
                          "The message, plain text. Say what happened and what it means, as to someone who was not "
                          "watching.",
                          ParamType::String, true, std::nullopt},
            ToolParamSpec{"priority",
                          "How much it matters, 1 to 100 (default 50). 90+ = needs attention now; under 30 = routine "
                          "progress.",
                          ParamType::Integer, false, nlohmann::json(50)},
            ToolParamSpec{"kind",
                          "What the post is: status = your own progress; message = a finding (the default); request "
                          "= asks someone something, tag them; reply = answers a message, needs reply_to; alert = "
                          "something is broken or blocked, use priority 90+.",
                          ParamType::String, false, nlohmann::json("message")},
            ToolParamSpec{"tags", "Agent ids this message is directed at, to alert them.", ParamType::Array, false,
                          nlohmann::json::array()},
            ToolParamSpec{"reply_to", "The id of the message this answers (required when kind is reply).",
                          ParamType::Integer, false, std::nullopt},
        },
    };
}

Result<nlohmann::json> ChannelPostTool::execute(nlohmann::json args, const ToolContext& context) const {
    // Channel and sender are settled before the arguments are read, so a failure there is reported
    // ahead of a bad argument. This holds for replies too, though they send no channel fields.
    const Channel channel = QV_TRY(channel_of(context));
    // The context's agent id is preferred; resolve_agent_field is asked only when there is none.
    const std::string sender = context.agent_id ? *context.agent_id : QV_TRY(resolve_agent_field(context, "agent_id"));

    const std::string text = QV_TRY(memory_detail::required_text(args, "text"));
    std::int64_t priority = 50;
    if (const nlohmann::json* value = given(args, "priority")) {
        const auto read = integer_in(*value, 1, 100);
        if (!read) return std::unexpected(invalid_argument("\"priority\" is a whole number from 1 to 100"));
        priority = *read;
    }
    std::string kind = "message";
    if (const nlohmann::json* value = given(args, "kind")) {
        // The type test guards get_ref, which throws when the value is not a string. The
        // comparison is exact, so "Alert" is refused.
        const bool known = value->is_string() && std::find(kKinds.begin(), kKinds.end(),
                                                           value->get_ref<const std::string&>()) != kKinds.end();
        if (!known) return std::unexpected(invalid_argument("\"kind\" is one of: " + join_kinds()));
        kind = value->get<std::string>();
    }
    std::vector<std::string> mentions;
    if (const nlohmann::json* value = given(args, "tags")) {
        // One blank or non-text id refuses the whole post, so no tag is dropped silently.
        auto read = trimmed_string_list(*value);
        if (!read) return std::unexpected(invalid_argument("\"tags\" is a list of agent ids"));
        mentions = std::move(*read);
    }
    std::optional<std::int64_t> reply_to;
    if (const nlohmann::json* value = given(args, "reply_to")) {
        reply_to = integer_in(*value, 1, INT64_MAX);
        if (!reply_to) return std::unexpected(invalid_argument("\"reply_to\" is a message id"));
    }
    // The rule runs one way only: a reply needs reply_to, but reply_to may come with another kind,
    // which is sent as given.
    if (kind == "reply" && !reply_to) return std::unexpected(invalid_argument("a reply needs \"reply_to\""));

    nlohmann::json body = {
        {"sender_kind", "agent"}, {"sender_id", sender},  {"kind", kind},
        {"priority", priority},   {"mentions", mentions}, {"payload", {{"text", text}}},
    };
    std::string path = std::string(kChannelsPath);
    // The presence of reply_to, not the kind, picks the path: reply_to 12 posts to
    // "/messages/12/replies" below kChannelsPath.
    if (reply_to) {
        path += "/messages/" + std::to_string(*reply_to) + "/replies";
    } else {
        path += "/messages";
        body["channel_type"] = channel.type;
        // A project channel is identified by the project id itself, so that goes into platform_id
        // and project_id is sent as null. The other types keep their own id and name the project
        // beside it.
        if (channel.type == "project") {
            if (!channel.project_id) return std::unexpected(internal_error("a project channel needs its project"));
            body["platform_id"] = *channel.project_id;
            body["project_id"] = nullptr;
        } else {
            body["platform_id"] = channel.platform_id;
            body["project_id"] = channel.project_id ? nlohmann::json(*channel.project_id) : nlohmann::json(nullptr);
        }
        // The join and the post are two requests: a failed join posts nothing.
        if (channel.type == "shared") QV_TRY(join_shared_channel(context, sender));
    }
    const nlohmann::json answer = QV_TRY(remote_post_json("channel post", path, body));
    // The id is passed on as the service gave it, or as null when there is none, while the
    // sentence would then show #0.
    nlohmann::json id = answer.is_object() && answer.contains("id") ? answer["id"] : nlohmann::json(nullptr);
    return nlohmann::json{{"id", std::move(id)}, {"text", sentence(answer, context)}};
}

}  // namespace quorvane::agent_tools
