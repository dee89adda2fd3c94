// Reading and saving a file of the open project, and its file tree.
#include "quorvane/server/files/file_routes.hpp"

#include <optional>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/graph/file_tree.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/fs/tree.hpp"
#include "quorvane/net/content_coding.hpp"
#include "quorvane/server/common/contained_file.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/common/kept_answer.hpp"
#include "quorvane/server/common/one_member_bodies.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/files/workspace_paths.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

std::string name_param(const net::Request& request) { return std::string(request.param("name").value_or("")); }

bool is_file(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::is_regular_file(path, ec) && !ec;
}

// The language of the index row stored under exactly this file; none when
// there is no such row or the lookup fails.
std::optional<std::string> language_of(core::Store& store, const stdfs::path& file) {
    auto stored = store.resolve_stored_path(core::path_text(file));
    if (!stored) return std::nullopt;
    auto row = store.get_file(*stored);
    if (!row || !*row) return std::nullopt;
    return (*row)->language;
}

struct FileToRead {
    stdfs::path root;
    stdfs::path file;
    std::string answer;
    std::optional<std::string> language;
    std::optional<stdfs::path> real;  // when already found inside the project
};

ApiResult<FileToRead> locate_file(core::Store& store, const stdfs::path& root, const std::string& name) {
    // A link counts when where it leads lies inside the project too.
    if (auto resolved = core::project_relative_path(root, name); resolved && is_file(*resolved)) {
        if (auto real = real_path_within(root, *resolved)) {
            return FileToRead{root, *resolved, answer_path(*resolved, root), language_of(store, *resolved),
                              std::move(real)};
        }
    }
    // Not a file at that path: the first indexed file whose path contains the name.
    auto rows = QV_TRY(store.find_files(name, 1));
    if (rows.empty()) return std::unexpected(ApiError::not_found("No file matching '" + name + "'"));
    std::string answer = core::strip_project_root(rows.front().path, root);
    stdfs::path file = answer.empty() ? root : root / answer;
    return FileToRead{root, std::move(file), std::move(answer), rows.front().language, std::nullopt};
}

// The store answers where the file is; the file itself is read after the
// store read has ended, so a large file holds up no project switch.
RouteResult read_file_content(AppState& state, net::Request& request) {
    const std::string name = name_param(request);
    const stdfs::path watched = state.active_project_root();
    const auto target = QV_TRY(state.with_store_read([&](core::Store& store) -> ApiResult<FileToRead> {
        auto recorded = store.project_root();
        const stdfs::path root = recorded ? *recorded : watched;
        return locate_file(store, root, name);
    }));

    // A real path found inside is only opened again if nothing on it became a link since.
    auto opened = [&]() -> Result<net::FileStream, OpenFailure> {
        if (target.real) return open_real(*target.real);
        auto contained = open_within(target.root, target.file);
        if (!contained) return std::unexpected(std::move(contained).error());
        return std::move(contained->stream);
    }();
    if (!opened) {
        if (opened.error().why == OpenRefusal::Failed)
            return std::unexpected(ApiError::internal("Could not read " + target.answer + ": " + opened.error().detail));
        return std::unexpected(ApiError::not_found("No file at " + target.answer));
    }
    auto text = read_whole(std::move(*opened));
    if (!text) return std::unexpected(ApiError::internal("Could not read " + target.answer + ": " + text.error()));
    nlohmann::json file;
    file["language"] = target.language ? nlohmann::json(*target.language) : nlohmann::json(nullptr);
    file["path"] = target.answer;
    if (base::is_valid_utf8(*text)) {
        file["binary"] = false;
        file["content"] = std::move(*text);
    } else {
        file["binary"] = true;
        file["content"] = "";
        file["size"] = text->size();
    }
    return net::Response::json(file);
}

// Saves over an existing file only: a temporary file in the same folder is
// synced and renamed over it with the old mode bits, so a failed save leaves
// the old file whole. Writing through a link that leaves the project is refused.
RouteResult save_file_content(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<SaveBody>(request));
    const std::string name = name_param(request);
    QV_TRY(state.with_store([&](core::Store& store) -> ApiResult<void> {
        const stdfs::path root = QV_TRY(store.project_root());
        const stdfs::path resolved = QV_TRY(resolve_workspace_path(root, name));
        std::error_code ec;
        (void)stdfs::status(resolved, ec);
        if (ec) return std::unexpected(ApiError::not_found("File not found: " + name));
        const stdfs::path target = QV_TRY(resolve_write_target(root, name));
        auto written = base::write_file_atomic(target, body.content, base::FileMode::keep_or(0644));
        if (!written) return std::unexpected(ApiError::internal("Failed to write file: " + written.error().message));
        reindex_written_file(store, root, target, *state.events);
        return {};
    }));
    return net::Response::json(nlohmann::json{{"ok", true}, {"path", name}});
}

// What the store says of the tree: the index's own answer, or the folder to walk.
struct TreeSource {
    std::optional<KeptAnswer> indexed;
    stdfs::path root;
};

// The index's tree as the answer's JSON text.
core::CoreResult<std::string> index_tree_text(core::Store& store) {
    auto tree = QV_TRY(core::index_file_tree(store));
    nlohmann::json nodes = nlohmann::json::array();
    for (const auto& node : tree) nodes.push_back(node.to_json());
    return nodes.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

RouteResult file_tree(AppState& state, net::Request& request) {
    const stdfs::path watched = state.active_project_root();
    const auto coding = net::accepted_coding(request);
    auto source = QV_TRY(state.with_store_read([&](core::Store& store) {
        TreeSource found;
        if (auto has = store.has_files(); has && *has) {
            // The same answer, and its coded form, for every read until the next write.
            if (auto kept = kept_answer(store, "answer.file-tree", coding, [&] { return index_tree_text(store); })) {
                found.indexed = std::move(*kept);
                return found;
            }
        }
        auto recorded = store.project_root();
        found.root = recorded ? *recorded : watched;
        return found;
    }));
    if (source.indexed) return kept_reply(*source.indexed, coding);
    // The walk runs after the store read has ended.
    auto walked = ::quorvane::fs::walk_file_list(source.root);
    if (!walked) return std::unexpected(ApiError::internal("Walk error: " + walked.error().display()));
    nlohmann::ordered_json children = nlohmann::ordered_json::array();
    for (const auto& child : walked->children) children.push_back(child);
    // Replies list members in name order.
    return net::Response::json(nlohmann::json(children));
}

}  // namespace

void register_file_routes(Routes& routes) {
    routes.get("/api/file-content/{name}", read_file_content);
    routes.put("/api/file-content/{name}", save_file_content);
    routes.get("/api/file-tree", file_tree);
}

}  // namespace quorvane::server
