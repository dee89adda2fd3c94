// The four command routes: the merged listing, create, replace and delete.
#include <array>

#include "quorvane/server/common/json_body.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/conversations/route_helpers.hpp"
#include "quorvane/server/user_records/commands.hpp"
#include "quorvane/server/user_records/file_replies.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/common/ok_reply.hpp"

namespace quorvane::server {

namespace {

struct CreateCommandBody {
    Scope scope = Scope::User;
    std::string name;
    std::string description;
    std::string body;

    static Result<CreateCommandBody> read(std::string_view text);
};

struct UpdateCommandBody {
    std::string description;
    std::string body;

    static Result<UpdateCommandBody> read(std::string_view text);
};

// A scope is a string first, then exactly one of its two words (the word's
// refusal names no member).
Result<Scope> read_scope(const base::OrderedJson& object, std::string_view key) {
    return parse_scope(QV_TRY(base::form::member_field<std::string>(object, key, base::Presence::Required)));
}

base::OrderedJson write_scope(const Scope& scope) { return base::OrderedJson(std::string(scope_word(scope))); }

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::CreateCommandBody> {
    using R = server::CreateCommandBody;
    static constexpr std::string_view expecting = "struct CreateBody";
    static constexpr std::array fields{
        field<&R::scope, server::read_scope, server::write_scope>("scope", Req),
        field<&R::name>("name", Req),
        field<&R::description>("description", Req),
        field<&R::body>("body", Req),
    };
};

template <>
struct RecordForm<server::UpdateCommandBody> {
    using R = server::UpdateCommandBody;
    static constexpr std::string_view expecting = "struct UpdateBody";
    static constexpr std::array fields{
        field<&R::description>("description", Req),
        field<&R::body>("body", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

namespace {

Result<CreateCommandBody> CreateCommandBody::read(std::string_view text) {
    static constexpr std::array<std::string_view, 4> kMembers{"scope", "name", "description", "body"};
    const base::OrderedJson value = QV_TRY(base::read_record(text, kMembers, "struct CreateBody"));
    return base::form::read_record_object<CreateCommandBody>(value);
}

Result<UpdateCommandBody> UpdateCommandBody::read(std::string_view text) {
    static constexpr std::array<std::string_view, 2> kMembers{"description", "body"};
    const base::OrderedJson value = QV_TRY(base::read_record(text, kMembers, "struct UpdateBody"));
    return base::form::read_record_object<UpdateCommandBody>(value);
}

// The project whose workspace commands a listing holds, or a save, a change
// or a delete writes: the registered one `project` names (a conversation's
// turn reads its own project's, also once another one is open; Settings the
// one they show, so a command saved there just after another window opened
// the next project stays in its own; none for a folder no project is
// registered at), else the active one.
struct ListQuery {
    std::optional<std::string> project;
};
void read_query(net::QueryReader& reader, ListQuery& query) { reader.optional("project", query.project); }

ApiResult<std::optional<std::filesystem::path>> commands_root(AppState& state, net::Request& request) {
    const auto query = QV_TRY(net::query<ListQuery>(request));
    return resolve_project_root(state, query.project);
}

RouteResult list(AppState& state, net::Request& request) {
    auto commands = list_commands(QV_TRY(commands_root(state, request)));
    if (!commands) return std::unexpected(ApiError::internal("Command load error: " + commands.error().message));
    return net::Response::json(nlohmann::json{{"commands", *commands}});
}

RouteResult create(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<CreateCommandBody>(request));
    const auto root = QV_TRY(commands_root(state, request));
    if (auto made = create_command(body.name, body.description, body.body, body.scope, root); !made)
        return std::unexpected(ApiError::from(made.error(), kCommandWriteReplies));
    return ok_reply(201);
}

RouteResult replace(AppState& state, net::Request& request) {
    const Scope scope = QV_TRY(scope_path_param(request));
    auto body = QV_TRY(read_json_body<UpdateCommandBody>(request));
    const std::string name(request.param("name").value_or(""));
    const auto root = QV_TRY(commands_root(state, request));
    if (auto saved = update_command(name, body.description, body.body, scope, root); !saved)
        return std::unexpected(ApiError::from(saved.error(), kCommandWriteReplies));
    return ok_reply();
}

RouteResult remove(AppState& state, net::Request& request) {
    const Scope scope = QV_TRY(scope_path_param(request));
    const std::string name(request.param("name").value_or(""));
    const auto root = QV_TRY(commands_root(state, request));
    if (auto removed = delete_command(name, scope, root); !removed)
        return std::unexpected(ApiError::from(removed.error(), kCommandWriteReplies));
    return ok_reply();
}

}  // namespace

void register_command_routes(Routes& routes) {
    routes.get("/api/commands", list);
    routes.post("/api/commands", create);
    routes.put("/api/commands/{scope}/{name}", replace);
    routes.del("/api/commands/{scope}/{name}", remove);
}

}  // namespace quorvane::server
