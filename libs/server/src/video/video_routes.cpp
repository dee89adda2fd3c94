#include "quorvane/server/video/video_routes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "quorvane/base/base64.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/file_stream.hpp"
#include "quorvane/server/common/contained_file.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/common/letters.hpp"
#include "quorvane/server/common/one_member_bodies.hpp"
#include "quorvane/server/common/ranged_file.hpp"
#include "quorvane/server/common/name_limits.hpp"
#include "quorvane/server/common/open_project.hpp"
#include "quorvane/server/common/temp_names.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/server/video/clip_path.hpp"
#include "quorvane/server/video/export_jobs.hpp"
#include "quorvane/server/video/export_plan.hpp"
#include "quorvane/server/video/media_pass.hpp"
#include "quorvane/server/video/peaks.hpp"
#include "quorvane/server/video/probe.hpp"

namespace quorvane::server {

namespace {

constexpr std::string_view kExportLogTarget = "quorvane_server::video_export";

constexpr std::string_view kMediaFolder = "video/media";

struct PassBody {
    std::string path;
    static Result<PassBody> read(std::string_view body) {
        return PassBody{QV_TRY(read_text_member_body(body, "path", "PassBody"))};
    }
};

// A read of a clip names the project the page shows, as an import does.
struct PathQuery {
    std::string path;
    std::optional<std::string> project;
};
void read_query(net::QueryReader& reader, PathQuery& query) {
    reader.required("path", query.path);
    reader.optional("project", query.project);
}

// An import names the project it was taken in: one that reaches the server
// after another window opened another project is refused rather than put
// into that project's media folder.
struct ImportQuery {
    std::string name;
    std::optional<std::string> project;
};
void read_query(net::QueryReader& reader, ImportQuery& query) {
    reader.required("name", query.name);
    reader.optional("project", query.project);
}

RouteResult post_pass(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<PassBody>(request));
    const auto named = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    const auto root = state.active_root();
    auto full = QV_TRY(clip_path_in(root, body.path, named));
    if (!real_path_within(*root, full))
        return std::unexpected(ApiError::not_found("Path outside project: " + body.path));
    // The pass keeps the file's place in the project; streaming opens it
    // through the project root's handle, so it is checked again then.
    nlohmann::ordered_json answer;
    answer["pass"] = register_media_pass(full, *root);
    return net::Response::json(answer);
}

RouteResult delete_pass(AppState&, net::Request& request) {
    auto pass = QV_TRY(net::path_param<std::string>(request, "pass"));
    forget_media_pass(pass);
    return net::Response::empty(204);
}

RouteResult stream_pass(AppState&, net::Request& request) {
    auto pass = QV_TRY(net::path_param<std::string>(request, "pass"));
    auto held = find_media_pass_file(pass);
    if (!held) return std::unexpected(ApiError::not_found("No such pass"));
    const auto& path = held->path;
    // Checked again now: the file, or a folder on its way, may have been
    // swapped for a link (or a FIFO) since the pass was given.
    auto file = open_within(held->root, path);
    if (!file) {
        if (open_refusal(file.error()) == OpenRefusal::Failed)
            return std::unexpected(ApiError::internal("Could not read the clip: " + file.error().message));
        return std::unexpected(ApiError::not_found("The file this pass opens is gone"));
    }
    const std::string type(media_mime_by_extension(path).value_or("application/octet-stream"));
    net::Response response = ranged_file_reply(request, std::move(*file), type);
    response.headers.set("Cache-Control", "no-store");
    return response;
}

RouteResult get_probe(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<PathQuery>(request));
    auto full = QV_TRY(clip_path(state, query.path, query.project));
    auto outcome = QV_TRY(probe_media(full, query.path));
    nlohmann::ordered_json answer;
    if (outcome) {
        answer["probe"] = probe_json(*outcome);
        answer["unavailable"] = nullptr;
    } else {
        answer["probe"] = nullptr;
        answer["unavailable"] = kFfprobeMissing;
    }
    return net::Response::json(answer);
}

RouteResult get_peaks(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<PathQuery>(request));
    auto full = QV_TRY(clip_path(state, query.path, query.project));
    auto peaks = QV_TRY(clip_peaks(full));
    nlohmann::ordered_json answer;
    answer["rate"] = kPeaksPerSecond;
    answer["peaks"] = base::base64_encode(std::span<const std::uint8_t>(*peaks));
    return net::Response::json(answer);
}

// A name with a usable extension: a dot, something before the last one,
// something after it.
bool has_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
    return !base::trim_unicode_whitespace(name.substr(0, dot)).empty();
}

std::string numbered(std::string_view name, unsigned n) {
    const auto dot = name.rfind('.');
    return std::string(name.substr(0, dot)) + "-" + std::to_string(n) + std::string(name.substr(dot));
}

bool name_taken(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

RouteResult put_import(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<ImportQuery>(request));
    auto root = state.active_root();
    if (!root) return std::unexpected(ApiError::bad_request("No project is open"));
    // Everything below is done under this root, whatever is opened meanwhile.
    QV_TRY(check_project_folder(*root, query.project));
    const std::string clean = clean_import_name(query.name);
    if (!has_extension(clean))
        return std::unexpected(ApiError::bad_request(query.name + " is not a file name with an extension"));
    if (!media_mime_by_extension(clean))
        return std::unexpected(ApiError::bad_request(clean + " is not a video or audio file the editor plays"));
    // The upload is first written under its temporary name: that must fit
    // the file system too (checked again below for the name finally taken).
    const std::size_t temporary_extra = importing_temp_name("").size();
    QV_TRY(check_name_lengths(*root, std::string(kMediaFolder) + "/" + clean, temporary_extra, query.name));
    // The media folder (or the folder above it) may be a link that leads out
    // of the project: its real path is checked before anything is made, and
    // again once it exists, and the upload goes to that real folder.
    const auto outside = [] {
        return std::unexpected(ApiError::bad_request(std::string(kMediaFolder) + " is outside the project"));
    };
    if (!real_path_within(*root, *root / std::string(kMediaFolder))) return outside();
    // Made and held through the project root's handle: everything below
    // happens in that folder, whatever its path leads to by then.
    const auto cannot_make = [](int error) {
        return std::unexpected(ApiError::internal("Could not make " + std::string(kMediaFolder) + ": " +
                                                  std::error_code(error, std::generic_category()).message()));
    };
    auto project = ContainedFolder::project(*root);
    if (!project) return cannot_make(project.error());
    auto held = (*project)->make_folders(std::string(kMediaFolder));
    if (!held && (held.error() == EXDEV || held.error() == ELOOP)) return outside();
    if (!held) return cannot_make(held.error());
    const int folder = held->get();

    unsigned n = 1;
    std::string final_name = clean;
    while (name_taken(folder, final_name)) final_name = numbered(clean, ++n);
    QV_TRY(check_name_lengths(*root / std::string(kMediaFolder), final_name, temporary_extra, query.name));
    const auto failed = [&](const std::string& why) {
        return std::unexpected(ApiError::internal(final_name + " could not be imported: " + why));
    };

    // A temporary of its own per upload, so two imports of one name never
    // write one file.
    const std::string temporary = importing_temp_name(final_name);
    int fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return failed(std::strerror(errno));
    std::string write_error;
    auto streamed = net::stream_body(request, [&](std::string_view piece) {
        while (!piece.empty()) {
            const ssize_t wrote = ::write(fd, piece.data(), piece.size());
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                write_error = wrote == 0 ? "failed to write whole buffer" : std::strerror(errno);
                return false;
            }
            piece.remove_prefix(static_cast<std::size_t>(wrote));
        }
        return true;
    });
    if (write_error.empty() && streamed && ::fsync(fd) != 0) write_error = std::strerror(errno);
    if (::close(fd) != 0 && write_error.empty() && streamed) write_error = std::strerror(errno);
    if (!streamed || !write_error.empty()) {
        ::unlinkat(folder, temporary.c_str(), 0);
        // A body the connection refused (too slow, too large, cut off) is
        // the client's failure: its own answer, not a server fault.
        if (!streamed) return std::unexpected(ApiError(std::move(streamed).error()));
        return failed(write_error);
    }
    // The final name is taken only if still free: another import may have
    // claimed it meanwhile; then the next number is tried.
    for (;;) {
        auto renamed = base::rename_no_replace(folder, temporary.c_str(), folder, final_name.c_str());
        if (renamed) break;
        if (renamed.error() != EEXIST) {
            const std::string why = std::strerror(renamed.error());
            ::unlinkat(folder, temporary.c_str(), 0);
            return failed(why);
        }
        final_name = numbered(clean, ++n);
    }
    nlohmann::ordered_json answer;
    answer["path"] = std::string(kMediaFolder) + "/" + final_name;
    return net::Response::json(answer);
}

RouteResult post_export(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<ExportBody>(request));
    // An export names the project it was taken in (?project=), as an import
    // does: its sources are read and its file written under this root.
    const auto named = QV_TRY(net::query<OpenProjectQuery>(request)).project;
    auto root = state.active_root();
    if (!root) return std::unexpected(ApiError::bad_request("No project is open"));
    QV_TRY(check_project_folder(*root, named));
    const auto outside = [&] { return std::unexpected(ApiError::bad_request(body.out + " is outside the project")); };
    auto resolved = core::project_relative_path(*root, body.out);
    // The real folder counts: a link inside the project may lead out of it.
    if (!resolved || !real_path_within(*root, *resolved)) return outside();
    std::error_code ec;
    const auto output = std::filesystem::weakly_canonical(*resolved, ec);
    if (ec) return outside();
    const std::string lower = base::ascii_lower(body.out);
    if (lower.size() < 4 || !lower.ends_with(".mp4"))
        return std::unexpected(ApiError::bad_request("An export is an .mp4 file"));
    const auto busy = [&] { return std::unexpected(ApiError::conflict(body.out + " is already being exported")); };
    if (export_job_active(output)) return busy();

    std::set<std::string> used;
    std::set<std::string> pictures;
    const Track* picture_track = nullptr;
    for (const auto& track : body.doc.tracks) {
        if (!picture_track && !track.is_audio()) picture_track = &track;
        for (const auto& clip : track.clips) used.insert(clip.source);
    }
    if (picture_track) {
        for (const auto& clip : picture_track->clips) pictures.insert(clip.source);
    }
    SourceTable facts;
    for (const auto& source : body.doc.sources) {
        if (!used.contains(source.id)) continue;
        auto full = QV_TRY(clip_path_in(root, source.path));
        if (std::filesystem::weakly_canonical(full, ec) == output)
            return std::unexpected(ApiError::bad_request(
                body.out + " is one of the timeline's own sources: an export cannot be written over it"));
        auto probe = QV_TRY(probe_media(full, source.path));
        if (!probe) return std::unexpected(ApiError::bad_request(std::string(kFfprobeMissing)));
        SourceFacts record;
        record.path = full;
        record.has_audio = probe->audio.has_value();
        if (probe->video) {
            record.fps = probe->video->fps;
            record.width = probe->video->width;
            record.height = probe->video->height;
        } else if (pictures.contains(source.id)) {
            return std::unexpected(
                ApiError::bad_request(source.path + " has no picture: the timeline's track is a video track"));
        }
        facts[source.id] = std::move(record);
    }
    auto planned = plan_export(body.doc, facts, body.width, body.height, body.fit);
    if (!planned) return std::unexpected(ApiError::bad_request(planned.error().message));
    // The folder is made and held through the project root's handle: the
    // export is put in place in that folder or not at all.
    const auto cannot_make = [](int error) {
        return std::unexpected(ApiError::internal("Could not make the export's folder: " +
                                                  std::error_code(error, std::generic_category()).message()));
    };
    auto project = ContainedFolder::project(*root);
    if (!project) return cannot_make(project.error());
    auto folder = ContainedFolder::below((*project)->real(), output.parent_path());
    if (!folder) return outside();
    auto held = (*project)->make_folders(*folder);
    if (!held && (held.error() == EXDEV || held.error() == ELOOP)) return outside();
    if (!held) return cannot_make(held.error());
    // A caller that left while the export was planned (a reload, a closed
    // window, a page that gave up waiting) never hears the job's id: nothing
    // could follow or stop it, and it would write its file unasked. It is not
    // started.
    if (request.connection && request.connection->client_gone) {
        base::logger(kExportLogTarget)
            ->info("video export of {} not started: its caller left before it was answered", body.out);
        return std::unexpected(ApiError::bad_request("The export of " + body.out +
                                                     " was not started: its request was given up on the way"));
    }
    auto id = start_export_job(std::move(*planned), output, body.out,
                               ExportPlace{std::move(*project), std::move(*folder), std::move(*held)});
    if (!id) return busy();
    nlohmann::ordered_json answer;
    answer["id"] = *id;
    return net::Response::json(answer);
}

RouteResult get_export(AppState&, net::Request& request) {
    auto id = QV_TRY(net::path_param<std::string>(request, "id"));
    auto status = export_job_status(id);
    if (!status) return std::unexpected(ApiError::not_found("No such export"));
    return net::Response::json(export_status_json(*status));
}

RouteResult delete_export(AppState&, net::Request& request) {
    auto id = QV_TRY(net::path_param<std::string>(request, "id"));
    cancel_export_job(id);
    return net::Response::empty(204);
}

}  // namespace

std::string clean_import_name(std::string_view name) {
    const auto cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name = name.substr(cut + 1);
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        char32_t c = 0;
        std::size_t length = base::utf8_sequence_at(name, i, c);
        if (length == 0) {
            out.push_back('_');
            ++i;
            continue;
        }
        if (is_letter_or_number(c) || c == U' ' || c == U'-' || c == U'.' || c == U'_') {
            out.append(name.substr(i, length));
        } else {
            out.push_back('_');
        }
        i += length;
    }
    std::string_view trimmed = base::trim_unicode_whitespace(out);
    while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
    return std::string(trimmed);
}

void register_video_routes(Routes& routes) {
    routes.post("/api/video/pass", post_pass);
    routes.del("/api/video/pass/{pass}", delete_pass);
    routes.get("/api/video/stream/{pass}", stream_pass);
    routes.put("/api/video/import", put_import);
    routes.get("/api/video/probe", get_probe);
    routes.get("/api/video/peaks", get_peaks);
    routes.post("/api/video/export", post_export);
    routes.get("/api/video/export/{id}", get_export);
    routes.del("/api/video/export/{id}", delete_export);
}

}  // namespace quorvane::server
