// write_whiteboard: one signed note on the project's crew whiteboard.
#include "quorvane/agent_tools/channels/channel_tools.hpp"

#include "memory/text_args.hpp"
#include "quorvane/agent_tools/memory/memory_client.hpp"
#include "quorvane/agent_tools/memory/memory_tools.hpp"

#include <quorvane/base/json.hpp>
#include <quorvane/core/services/remote_service.hpp>

namespace quorvane::agent_tools {

// The promise of an added signature rests on execute(), which fills in the author itself. With
// body as the sole parameter, the caller is offered no field for signing as someone else.
ToolDefinition WriteWhiteboardTool::definition() const {
    return ToolDefinition{
        "write_whiteboard",
        "Leave a note on the CREW WHITEBOARD \u2014 this project's shared board, read by the other agents and people "
        "who work in it. They read it at the door of their next session, the way you read theirs; every note is "
        "signed by its author. This is NOT carve_memory: a memory is yours and recalled by you; a whiteboard note is "
        "FOR THE OTHERS \u2014 a task you are parking for them, a decision they need to know, a seam you opened, a "
        "receipt that a thing they asked for is done, a question. Write it whole, as if to a colleague who was not "
        "in the room: what, why, where, and what you want from them. Notes are never edited \u2014 a correction is a "
        "new note. Your signature is added for you.",
        std::string(kMemoryCategory),
        {ToolParamSpec{"body",
                       "The note, whole. Plain text; a first line that says what it is about, then the substance.",
                       ParamType::String, true, std::nullopt}},
    };
}

// Body, project and author are all settled before anything is sent, so a failure in one of them
// returns early and posts nothing. Only body comes from args; the project follows from the
// workspace root and the author from the agent's own name.
Result<nlohmann::json> WriteWhiteboardTool::execute(nlohmann::json args, const ToolContext& context) const {
    const std::string body = QV_TRY(memory_detail::required_text(args, "body"));
    const std::string project = QV_TRY(require_project_id(context.workspace_root));
    const std::string author = QV_TRY(resolve_agent_field(context, "name"));
    const nlohmann::json note = {{"author", author}, {"body", body}, {"project_id", project}};

    const auto response = QV_TRY(
        send_with_account_token("POST /whiteboard/notes", "POST", core::api_url("/api/v1/whiteboard/notes"), &note));
    // Parsed before the status is looked at, because a refusal may carry its reason as JSON. A
    // parse failure is not reported yet: on an error status the HTTP line says more than a
    // complaint about the body.
    auto parsed = base::parse_json(response.body);
    if (!response.ok()) {
        if (parsed && parsed->is_object()) {
            // A body of {"detail": "too long"} becomes "whiteboard write: too long". A detail that
            // is absent or not a string falls through to the status line below.
            if (const auto detail = parsed->find("detail"); detail != parsed->end() && detail->is_string()) {
                return std::unexpected(internal_error("whiteboard write: " + detail->get<std::string>()));
            }
        }
        return std::unexpected(internal_error("whiteboard write: HTTP " + status_with_reason(response.status)));
    }
    if (!parsed) return std::unexpected(internal_error("parse response: " + parsed.error().message));

    const nlohmann::json& answer = *parsed;
    // The server's word on the author wins over the name that was sent, which is just the
    // fallback. The tests run in this order because operator[] on a const json needs an object
    // that holds the key.
    const bool named = answer.is_object() && answer.contains("author") && answer["author"].is_string();
    const std::string signed_as = named ? answer["author"].get<std::string>() : author;
    const std::string when = format_local_time(memory_detail::text_member(answer, "created_at"));
    return memory_detail::text_answer("on the board as " + signed_as + " (" + when +
                                      ") \u2014 the crew reads it at their next door");
}

}  // namespace quorvane::agent_tools
