// The six instruction routes: the scope texts, the listing, and create,
// update and delete of named instructions.
#include <array>
#include <mutex>

#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/common/save_base.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/conversations/route_helpers.hpp"
#include "quorvane/server/user_records/file_replies.hpp"
#include "quorvane/server/user_records/instructions.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/common/one_member_bodies.hpp"
#include "quorvane/server/common/ok_reply.hpp"

#include "quorvane/base/file_io.hpp"

namespace quorvane::server {

namespace {

// The members after `name` that create and update share.
struct InstructionFields {
    std::string description;
    std::string body;
    InstructionType type = InstructionType::Manual;
};

struct CreateInstructionBody {
    std::string name;
    InstructionFields fields;

    static Result<CreateInstructionBody> read(std::string_view text);
};

struct UpdateInstructionBody {
    InstructionFields fields;

    static Result<UpdateInstructionBody> read(std::string_view text);
};

// The `type` member, as a stored instruction's is read.
Result<InstructionType> read_type(const base::OrderedJson& object, std::string_view) {
    return instruction_type_member(object);
}

base::OrderedJson write_type(const InstructionType& type) { return base::OrderedJson(std::string(to_string(type))); }

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::InstructionFields> {
    using R = server::InstructionFields;
    static constexpr std::string_view expecting = "struct UpdateBody";
    static constexpr std::array fields{
        field<&R::description>("description", Opt),
        field<&R::body>("body", Req),
        field<&R::type, server::read_type, server::write_type>("type", Req),
    };
};

// The name alone: the other members are the shared fields, read after it.
template <>
struct RecordForm<server::CreateInstructionBody> {
    using R = server::CreateInstructionBody;
    static constexpr std::string_view expecting = "struct CreateBody";
    static constexpr std::array fields{
        field<&R::name>("name", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

namespace {

Result<CreateInstructionBody> CreateInstructionBody::read(std::string_view text) {
    static constexpr std::array<std::string_view, 4> kMembers{"name", "description", "body", "type"};
    const base::OrderedJson value = QV_TRY(base::read_record(text, kMembers, "struct CreateBody"));
    CreateInstructionBody out = QV_TRY(base::form::read_record_object<CreateInstructionBody>(value));
    QV_TRY(base::form::read_members_into(value, out.fields));
    return out;
}

Result<UpdateInstructionBody> UpdateInstructionBody::read(std::string_view text) {
    static constexpr std::array<std::string_view, 3> kMembers{"description", "body", "type"};
    const base::OrderedJson value = QV_TRY(base::read_record(text, kMembers, "struct UpdateBody"));
    return UpdateInstructionBody{QV_TRY(base::form::read_record_object<InstructionFields>(value))};
}

// The project whose instructions a listing holds, or a save, a change or a
// delete writes: the registered one `project` names (a conversation's turn
// reads its own project's, also once another one is open; Settings the one
// they show, so an instruction saved there just after another window opened
// the next project stays in its own; none for a folder no project is
// registered at), else the active one.
struct ListQuery {
    std::optional<std::string> project;
};
void read_query(net::QueryReader& reader, ListQuery& query) { reader.optional("project", query.project); }

ApiResult<std::filesystem::path> project_root(const AppState& state, net::Request& request) {
    const auto query = QV_TRY(net::query<ListQuery>(request));
    auto root = QV_TRY(resolve_project_root(state, query.project));
    if (!root) return std::unexpected(ApiError::bad_request("No active project"));
    return *root;
}

RouteResult read_scope_text(AppState& state, net::Request& request) {
    const Scope scope = QV_TRY(scope_query_param(request));
    Result<std::string> text = std::string();
    if (scope == Scope::User) {
        text = read_user_instructions();
    } else if (auto root = state.active_root()) {
        text = read_workspace_instructions(*root);
    }
    if (!text) return std::unexpected(ApiError::internal("Instructions read error: " + text.error().message));
    return net::Response::json(nlohmann::json{{"content", *text}});
}

// Held across the check of a save's base and its write of the user's
// instructions file, so that two saves made over one text cannot both pass.
std::mutex& user_text_lock() {
    static std::mutex lock;
    return lock;
}

// The user's instructions file written with `content`; with `base` (the
// text the edit began from), only while the file still holds that text.
Status save_user_text(const std::string& content, const std::optional<nlohmann::json>& base) {
    std::lock_guard lock(user_text_lock());
    if (base)
        QV_TRY(check_save_base(nlohmann::json(QV_TRY(read_user_instructions())), *base, "the global instruction"));
    return base::write_file_atomic(user_instructions_file(), content, base::FileMode::keep_or(0600));
}

RouteResult save_scope_text(AppState& state, net::Request& request) {
    const Scope scope = QV_TRY(scope_query_param(request));
    auto body = QV_TRY(read_json_body<PutBody>(request));
    Status saved = ok();
    if (scope == Scope::User) {
        saved = save_user_text(body.content, save_base(request));
        if (!saved && saved.error().kind == Error::Kind::Stale)
            return std::unexpected(ApiError::from(saved.error(), kInstructionWriteReplies));
    } else if (auto root = state.active_root()) {
        saved = save_workspace_instructions(*root, body.content);
    } else {
        saved = fail(Error::Kind::Internal, "Cannot save workspace instructions: no active project");
    }
    if (!saved) return std::unexpected(ApiError::internal("Instructions write error: " + saved.error().message));
    return ok_reply();
}

RouteResult list(AppState& state, net::Request& request) {
    const auto query = QV_TRY(net::query<ListQuery>(request));
    const auto root = QV_TRY(resolve_project_root(state, query.project));
    auto global = read_user_instructions();
    if (!global) return std::unexpected(ApiError::internal("Instructions load error: " + global.error().message));
    nlohmann::json project = nlohmann::json::array();
    if (root) {
        auto entries = load_instructions(*root);
        if (!entries) return std::unexpected(ApiError::internal("Instructions load error: " + entries.error().message));
        // Each entry's members in byte order, as the reply's other objects.
        for (const auto& entry : *entries) project.push_back(nlohmann::json(base::OrderedJson(entry)));
    }
    return net::Response::json(nlohmann::json{{"global", {{"body", *global}}}, {"project", std::move(project)}});
}

RouteResult create(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<CreateInstructionBody>(request));
    const auto root = QV_TRY(project_root(state, request));
    const auto& f = body.fields;
    if (auto made = create_instruction(body.name, f.description, f.body, f.type, root); !made)
        return std::unexpected(ApiError::from(made.error(), kInstructionWriteReplies));
    return ok_reply(201);
}

RouteResult update(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<UpdateInstructionBody>(request));
    const auto root = QV_TRY(project_root(state, request));
    const std::string name(request.param("name").value_or(""));
    const auto& f = body.fields;
    if (auto saved = update_instruction(name, f.description, f.body, f.type, root); !saved)
        return std::unexpected(ApiError::from(saved.error(), kInstructionWriteReplies));
    return ok_reply();
}

RouteResult remove(AppState& state, net::Request& request) {
    const auto root = QV_TRY(project_root(state, request));
    const std::string name(request.param("name").value_or(""));
    if (auto removed = delete_instruction(name, root); !removed)
        return std::unexpected(ApiError::from(removed.error(), kInstructionWriteReplies));
    return ok_reply();
}

}  // namespace

void register_instruction_routes(Routes& routes) {
    routes.get("/api/instructions", read_scope_text);
    routes.put("/api/instructions", save_scope_text);
    routes.get("/api/instructions/list", list);
    routes.post("/api/instructions", create);
    routes.put("/api/instructions/{name}", update);
    routes.del("/api/instructions/{name}", remove);
}

}  // namespace quorvane::server
