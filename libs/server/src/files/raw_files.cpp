// The raw bytes of a project file: read as a stream with an image content
// type and the file's validator (ETag), written through a synced temporary
// file beside the target and a rename (a file of more than one name is
// written in place, so its other names read the new bytes); a write that names the validator it
// read (If-Match) is refused when the file has changed since, one that asks
// for no file there yet (If-None-Match: *) when there is one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <iterator>
#include <optional>
#include <cstring>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "quorvane/base/file_stamp.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/graph/file_tree.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/file_stream.hpp"
#include "quorvane/server/common/contained_file.hpp"
#include "quorvane/server/common/inert_bytes.hpp"
#include "quorvane/server/common/name_limits.hpp"
#include "quorvane/server/common/open_project.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/common/temp_names.hpp"
#include "quorvane/server/files/raw_files.hpp"
#include "quorvane/server/common/with_store.hpp"
#include "quorvane/server/files/workspace_paths.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

// A read or write names the project it was taken in: two projects' files
// share their paths, so one that reaches the server after another project
// was opened is refused rather than answered with, or written to, that
// project's file.
struct RawFileQuery {
    std::string path;
    std::optional<std::string> project;
};
void read_query(net::QueryReader& reader, RawFileQuery& query) {
    reader.required("path", query.path);
    reader.optional("project", query.project);
}

// Writes all of `data` to the new file `name` in the held folder (one that
// a write cut short left there is replaced, never written through), gives
// it the owner, group and permission bits of `old` (the file it is to
// replace) when there is one, and syncs it to the disk; the system's error
// text on failure.
std::optional<std::string> write_whole(int folder, const std::string& name, std::string_view data,
                                       const struct stat* old) {
    if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return std::string(std::strerror(errno));
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::string(std::strerror(errno));
    const auto fail_with = [fd](int error) {
        ::close(fd);
        return std::optional<std::string>(std::strerror(error));
    };
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail_with(errno);
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    if (old) base::keep_owner(fd, old->st_uid, old->st_gid);
    if (old && ::fchmod(fd, old->st_mode & 07777) != 0) return fail_with(errno);
    // Answered as written only once it is on the disk.
    if (::fsync(fd) != 0) return fail_with(errno);
    if (::close(fd) != 0) return std::string(std::strerror(errno));
    return std::nullopt;
}

// The validator of the file `st` describes: a write renames a new file into
// place, or (a hard link) writes over it, so a new inode, size or change time
// tells it apart from the one a reader saw.
std::string file_validator(const struct stat& st) {
    const base::FileStamp stamp = base::file_stamp(st);
    std::string tag = "\"";
    for (const auto part :
         {static_cast<std::uint64_t>(stamp.inode), static_cast<std::uint64_t>(stamp.size),
          static_cast<std::uint64_t>(stamp.modified_ns), static_cast<std::uint64_t>(stamp.changed_ns)}) {
        if (tag.size() > 1) tag += '-';
        char digits[16];
        tag.append(digits, std::to_chars(std::begin(digits), std::end(digits), part, 16).ptr);
    }
    tag += '"';
    return tag;
}

// True when `header` (an If-Match: "*", or a list of entity tags) names
// `current`, compared strongly: a weak tag never matches.
bool validator_matches(std::string_view header, std::string_view current) {
    for (;;) {
        const auto comma = header.find(',');
        const std::string_view tag = base::trim_unicode_whitespace(header.substr(0, comma));
        if (tag == "*" || tag == current) return true;
        if (comma == std::string_view::npos) return false;
        header.remove_prefix(comma + 1);
    }
}

// The preconditions a write may name: If-Match (the version it replaces)
// and If-None-Match ("*": only where there is no file yet).
struct WritePreconditions {
    std::optional<std::string> if_match;
    std::optional<std::string> if_none_match;
};

// The refusal of a write whose precondition the file no longer meets, with
// the validator the file has now (none when there is no file).
ApiError precondition_failed(const std::string& path, const std::optional<std::string>& current,
                             bool made_meanwhile = false) {
    return precondition_failed_reply(made_meanwhile ? path + " is already there; it was not written."
                                     : current      ? path + " was changed since it was read; it was not written."
                                                    : path + " is no longer there; it was not written.",
                                     current);
}

// The file to answer, resolved against the recorded root.
ApiResult<stdfs::path> locate_raw(const stdfs::path& root, const std::string& path) {
    const auto resolved = core::project_relative_path(root, path);
    if (!resolved) return std::unexpected(ApiError::not_found("Path outside project: " + path));
    return *resolved;
}

// Files up to this size are answered from memory in one write; larger ones
// are streamed by the I/O threads, so nothing of them sits in memory at once.
constexpr std::uint64_t kWholeFileMax = 256 * 1024;

// Opens the file to answer: links followed, but only to a regular file inside the project.
ApiResult<net::FileStream> open_raw(const stdfs::path& root, const stdfs::path& resolved, const std::string& path) {
    auto opened = open_within(root, resolved);
    if (opened) return std::move(*opened);
    switch (open_refusal(opened.error())) {
        case OpenRefusal::Outside:
        case OpenRefusal::Link: return std::unexpected(ApiError::not_found("Path outside project: " + path));
        case OpenRefusal::NotFound: return std::unexpected(ApiError(file_not_found(root, "No file at " + path)));
        case OpenRefusal::Folder:
        case OpenRefusal::Failed: break;
    }
    const int error = opened.error().code;
    return std::unexpected(ApiError(file_call_failure("Could not read " + path + ": " + std::strerror(error), error)));
}

ApiResult<nlohmann::ordered_json> write_project_file(core::Store& store, core::EventSink& events,
                                                     const std::string& path, const std::string& body,
                                                     const WritePreconditions& preconditions) {
    const stdfs::path root = QV_TRY(store.project_root());
    // The file is first written under its temporary name: that must fit too.
    QV_TRY(check_name_lengths(root, path, writing_temp_name("").size(), path));
    const stdfs::path resolved = QV_TRY(resolve_workspace_path(root, path));
    const std::string file_name = resolved.filename().string();
    if (file_name.empty() || !base::is_valid_utf8(file_name) || answer_path(resolved, root).empty() ||
        !resolved.has_parent_path()) {
        return std::unexpected(ApiError::bad_request("Not a file's path: " + path));
    }
    // Everything goes through the root's handle: links that lead out of the
    // project are refused; one that stays inside is written through, so the
    // link survives.
    auto held = hold_entry(root, resolved, {.make_parents = true, .follow_link = true});
    if (!held)
        if (auto refused = hold_refusal(held.error(), path)) return std::unexpected(ApiError(*refused));
    if (!held)
        return std::unexpected(ApiError(file_call_failure(
            "Failed to create parent dirs: " + std::string(std::strerror(held.error().code)), held.error().code)));
    const stdfs::path target = held->path;
    const int folder = held->folder.get();
    struct stat st {};
    const bool exists = ::fstatat(folder, held->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && S_ISDIR(st.st_mode)) return std::unexpected(ApiError::bad_request(path + " is a folder"));
    // A file written over keeps its owner, group and permission bits (a
    // private key stays private, a script runnable, a user's picture theirs
    // under a server run as root), as a text save keeps them; a read-only
    // one is not replaced.
    const bool replaces = exists && S_ISREG(st.st_mode);
    // Checked under the store lock, so no other write of the server lands
    // between this look and the rename.
    const std::optional<std::string> current = replaces ? std::optional(file_validator(st)) : std::nullopt;
    if (preconditions.if_match && (!current || !validator_matches(*preconditions.if_match, *current)))
        return std::unexpected(precondition_failed(path, current));
    if (preconditions.if_none_match && current && validator_matches(*preconditions.if_none_match, *current))
        return std::unexpected(precondition_failed(path, current, true));
    if (replaces && read_only_file(*held))
        return std::unexpected(
            ApiError(file_call_failure("Failed to write " + path + ": the file is read-only", EACCES)));

    // A file of more than one name is written in place, so its other names read the new bytes too.
    if (auto in_place = replaces ? save_linked_in_place(*held, body) : std::nullopt) {
        if (!*in_place)
            return std::unexpected(
                ApiError::internal("Failed to write " + path + ": " + std::strerror(in_place->error().code)));
    } else {
        const std::string temporary = writing_temp_name(held->name);
        auto failure = write_whole(folder, temporary, body, replaces ? &st : nullptr);
        if (!failure && ::renameat(folder, temporary.c_str(), folder, held->name.c_str()) != 0)
            failure = std::strerror(errno);
        if (!failure) failure = base::sync_open_folder(folder);
        if (failure) {
            ::unlinkat(folder, temporary.c_str(), 0);
            return std::unexpected(ApiError::internal("Failed to write " + path + ": " + *failure));
        }
    }
    reindex_written_file(store, root, target, events);

    const auto nodes = QV_TRY(core::index_file_tree(store));
    nlohmann::ordered_json tree = nlohmann::ordered_json::array();
    for (const auto& node : nodes) tree.push_back(nlohmann::ordered_json(node.to_json()));
    nlohmann::ordered_json reply;
    reply["bytes"] = body.size();
    reply["ok"] = true;
    reply["path"] = answer_path(resolved, root);
    reply["tree"] = std::move(tree);
    return reply;
}

// Tried first on the connection's I/O thread: a root known without a read and
// a file in the system's cache are answered there; anything else goes to the
// blocking pool. A read that names its project is answered only while that
// project is the open one. Over HTTP/1.1 the file goes out by sendfile, never read into
// the program; over HTTP/2 (framed) files up to kWholeFileMax are read whole.
RouteResult read_raw_file(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<RawFileQuery>(request));
    stdfs::path root;
    if (request.on_io_thread) {
        auto known = core::known_project_root(*state.store);
        if (!known) return net::Response::would_block();
        if (!*known) return std::unexpected(ApiError(known->error()));
        root = std::move(**known);
    } else {
        root = QV_TRY(recorded_project_root(state));
    }
    // The file is read under this root whatever is opened next, so the root
    // the project was open at is the one checked.
    QV_TRY(check_project_folder(root, query.project));
    const stdfs::path resolved = QV_TRY(locate_raw(root, query.path));
    auto stream = QV_TRY(open_raw(root, resolved, query.path));
    std::string content_type = raw_content_type(resolved.filename().string());
    // The validator a write names to be sure it replaces the version read.
    std::optional<std::string> validator;
    if (struct stat st{}; ::fstat(stream.descriptor(), &st) == 0) validator = file_validator(st);
    net::Response response;
    const bool framed = request.http_version >= 20;
    const bool small = stream.size() <= kWholeFileMax;
    // Sent from the cache without a copy, unless it would wait for the disk
    // on the way (nothing may on the I/O thread) or goes out framed.
    const auto cached = stream.cached();
    if (!small || (!framed && cached.value_or(false))) {
        response = net::Response::file(std::move(stream), std::move(content_type));
    } else {
        if (request.on_io_thread) {
            if (cached == false || !read_cached_into(std::move(stream), response.body))
                return net::Response::would_block();
        } else if (auto bytes = read_whole(std::move(stream))) {
            response.body = std::move(*bytes);
        } else {
            return std::unexpected(ApiError::internal("Could not read " + query.path + ": " + bytes.error().message));
        }
        response.headers.set("Content-Type", std::move(content_type));
    }
    response.headers.set("Cache-Control", "max-age=300");
    if (validator) {
        response.headers.set("ETag", std::move(*validator));
        // The page runs on its own origin: without this it could not read the validator.
        response.headers.set("Access-Control-Expose-Headers", "ETag");
    }
    // The project's bytes: an SVG opened at this address runs no script here.
    mark_inert_bytes(response);
    return response;
}

RouteResult write_raw_file(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<RawFileQuery>(request));
    auto body = QV_TRY(net::take_body(request));
    WritePreconditions preconditions;
    if (auto header = request.header("If-Match")) preconditions.if_match = std::string(*header);
    if (auto header = request.header("If-None-Match")) preconditions.if_none_match = std::string(*header);
    auto reply = QV_TRY(state.with_store([events = state.events, path = std::move(query.path), body = std::move(body),
                                          project = std::move(query.project), preconditions = std::move(preconditions)](
                                             core::Store& store) -> ApiResult<nlohmann::ordered_json> {
        QV_TRY(check_open_project(store, project));
        return write_project_file(store, *events, path, body, preconditions);
    }));
    return net::Response::json(reply);
}

}  // namespace

ApiError precondition_failed_reply(const std::string& sentence, const std::optional<std::string>& etag) {
    nlohmann::json body{{"code", "PRECONDITION_FAILED"}, {"error", sentence}};
    net::Response response;
    response.status = 412;
    response.headers.set("Content-Type", "application/json");
    if (etag) {
        response.headers.set("ETag", *etag);
        response.headers.set("Access-Control-Expose-Headers", "ETag");
    }
    response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return ApiError(std::move(response));
}

std::string raw_content_type(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || !base::is_valid_utf8(file_name)) return "application/octet-stream";
    std::string extension(file_name.substr(dot + 1));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (extension == "png") return "image/png";
    if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
    if (extension == "gif") return "image/gif";
    if (extension == "webp") return "image/webp";
    if (extension == "svg") return "image/svg+xml";
    if (extension == "ico") return "image/x-icon";
    return "application/octet-stream";
}

void register_raw_file_routes(Routes& routes) {
    routes.quick("GET", "/api/files/raw", read_raw_file);
    routes.put("/api/files/raw", write_raw_file);
}

}  // namespace quorvane::server
