// recall_memory, carve_memory and the memory library's registrar.
#include "quorvane/agent_tools/memory/memory_tools.hpp"

#include "memory/text_args.hpp"
#include "quorvane/agent_tools/executor/dispatcher.hpp"
#include "quorvane/agent_tools/memory/memory_client.hpp"

#include <quorvane/base/text.hpp>

#include <algorithm>
#include <memory>

namespace quorvane::agent_tools {
namespace {

using memory_detail::required_text;
using memory_detail::text_answer;
using memory_detail::text_member;

// The first ten characters (the date of an ISO date or date-time).
std::string date_part(std::string_view text) { return std::string(base::truncate_chars(text, 10)); }

}  // namespace

// Adds the four memory tools, the standing order pair included. A new tool of this library needs
// its own line here to reach the dispatcher.
void register_memory_tools(ToolDispatcher& dispatcher) {
    dispatcher.register_tool(std::make_shared<RecallMemoryTool>());
    dispatcher.register_tool(std::make_shared<CarveMemoryTool>());
    dispatcher.register_tool(std::make_shared<PinStandingOrderTool>());
    dispatcher.register_tool(std::make_shared<UnpinStandingOrderTool>());
}

// The parameter name and its required flag must stay in step with execute, which reads "name"
// through required_text and refuses a blank one.
ToolDefinition RecallMemoryTool::definition() const {
    return ToolDefinition{
        "recall_memory",
        "Read one of your own memories in full, by its exact name. The memories that arrive with your context are "
        "CAPPED \u2014 this returns the uncut body. Use it when a recalled memory is clearly relevant but cut off "
        "mid-thought. This is your own memory, not an external database: read it and use what it says, don't "
        "narrate the lookup.",
        std::string(kMemoryCategory),
        {ToolParamSpec{"name", "The exact [name] label from your agent-memory block, e.g. \"insight-the-gate\".",
                       ParamType::String, true, std::nullopt}},
    };
}

// Builds the one-line label of a record from whatever members it has; a missing or non-string
// member reads as empty text and does not fail. The date shown depends on which of the two
// timestamps are usable.
std::string memory_heading(const nlohmann::json& record) {
    const std::string name = text_member(record, "name");
    const std::string type = text_member(record, "mem_type");
    const std::string description = text_member(record, "description");
    const std::string created = text_member(record, "created_at");
    const std::string occurred = text_member(record, "occurred_at");
    // The day the thing happened wins over the day it was written down. Only an empty occurred_at
    // falls back to created_at.
    const std::string& event = occurred.empty() ? created : occurred;

    // Fewer than ten characters cannot hold a full YYYY-MM-DD date, so the heading then carries no
    // date at all. This also covers a record with neither timestamp.
    if (base::char_count(event) < 10) return "[" + name + "] (" + type + ") \u2014 " + description;
    const std::string event_day = date_part(event);
    // Both dates are shown only when they differ by day. With occurred_at "2024-03-01" and
    // created_at "2024-03-05T09:30:00Z" the heading reads "from 2024-03-01, carved 2024-03-05";
    // two times on the same day give a single date.
    if (base::char_count(created) >= 10 && date_part(created) != event_day) {
        return "[" + name + "] (" + type + " \u00b7 from " + event_day + ", carved " + date_part(created) +
               ") \u2014 " + description;
    }
    return "[" + name + "] (" + type + " \u00b7 carved " + event_day + ") \u2014 " + description;
}

// Checks the argument first, then finds the agent, then fetches, so a blank name is refused before
// the service is asked. The answer is the heading, a newline and the uncut body.
Result<nlohmann::json> RecallMemoryTool::execute(nlohmann::json args, const ToolContext& context) const {
    const std::string name = QV_TRY(required_text(args, "name"));
    const std::string agent = QV_TRY(resolve_agent_field(context, "agent_id"));
    const nlohmann::json record = QV_TRY(fetch_memory(agent, name));
    return text_answer(memory_heading(record) + "\n" + text_member(record, "body"));
}

// The three required parameters are the ones carve_record insists on. The optional "type" is sent
// to the service under another key, "mem_type".
ToolDefinition CarveMemoryTool::definition() const {
    return ToolDefinition{
        "carve_memory",
        "Write one memory to your own long-term memory for this project. Use it FREELY, the moment something durable "
        "happens: a decision and its why, a correction, a preference the user states, a dead end and why it failed, "
        "an invariant worth keeping. You do not need permission and you do not need to be asked \u2014 a memory you "
        "don't carve is lost when this conversation ends. Carving to a name that already exists OVERWRITES it, so "
        "pick a fresh kebab-case name unless you mean to revise. Don't narrate the carve; just do it and keep going.",
        std::string(kMemoryCategory),
        {
            ToolParamSpec{"name",
                          "Short kebab-case slug \u2014 the handle you'll recall it by, e.g. "
                          "\"decision-postgres-over-sqlite\".",
                          ParamType::String, true, std::nullopt},
            ToolParamSpec{"description",
                          "One line summarising the memory. THIS is what future recall matches on, so write it as "
                          "the answer to the question you'd be asking.",
                          ParamType::String, true, std::nullopt},
            ToolParamSpec{"body",
                          "The memory itself. Be concrete \u2014 future-you has none of this context. For feedback or "
                          "decisions, include the WHY and how to apply it.",
                          ParamType::String, true, std::nullopt},
            ToolParamSpec{"type", "one of: user, feedback, project, reference, episodic, insight.", ParamType::String,
                          false, std::nullopt},
            ToolParamSpec{"importance", "0.0-1.0. Higher surfaces more readily in later recall.", ParamType::Number,
                          false, std::nullopt},
        },
    };
}

// Builds a fresh record and copies over just the members it knows, so extra arguments do not reach
// the service. Fails on the first required text that is missing or blank.
Result<nlohmann::json> carve_record(const nlohmann::json& args, const ToolContext& context) {
    nlohmann::json record = nlohmann::json::object();
    for (const std::string_view member : {"name", "description", "body"}) {
        record[std::string(member)] = QV_TRY(required_text(args, member));
    }
    // The project comes from the context and not from the arguments, so a caller cannot carve into
    // another project by naming it.
    record["project_tag"] = registry_project_label(context.workspace_root);
    record["project_path"] = workspace_root_text(context);
    // A type that is null, empty or not a string is left out of the record instead of failing the
    // carve. Other strings are passed on unchecked against the list in the definition.
    if (const nlohmann::json* type = memory_detail::given(args, "type");
        type != nullptr && type->is_string() && !type->get_ref<const std::string&>().empty()) {
        record["mem_type"] = *type;
    }
    if (const nlohmann::json* importance = memory_detail::given(args, "importance");
        importance != nullptr && importance->is_number()) {
        // Out-of-range numbers are pulled to the nearest bound: 1.7 is stored as 1.0 and -0.2 as
        // 0.0. An importance given as text, such as "0.8", does not get this far and is left out.
        record["importance"] = std::clamp(importance->get<double>(), 0.0, 1.0);
    }
    return record;
}

Result<nlohmann::json> CarveMemoryTool::execute(nlohmann::json args, const ToolContext& context) const {
    const nlohmann::json record = QV_TRY(carve_record(args, context));
    const std::string agent = QV_TRY(resolve_agent_field(context, "agent_id"));
    const nlohmann::json answer = QV_TRY(post_agent_memory(agent, record));
    // Only an explicit boolean false in "created" means an existing memory was overwritten; other
    // answers are reported as "carved". The contains test must come before the indexing, because
    // reading a missing key of a const json object is undefined.
    const bool updated = answer.is_object() && answer.contains("created") && answer["created"].is_boolean() &&
                         !answer["created"].get<bool>();
    // carve_record stored the name as trimmed text, so the answer shows the exact name that was
    // sent.
    return text_answer(std::string(updated ? "updated" : "carved") + " [" + record["name"].get<std::string>() +
                       "] \u2014 it will be there next time");
}

}  // namespace quorvane::agent_tools
