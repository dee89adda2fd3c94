// Opening a picture held as bytes in the Studio's media editor: the bytes
// are written to disk as they arrive and wait in the inbox while the Studio
// is asked to open them. The request parks its blocking-pool thread for up
// to 45 s; handlers run on that pool, never on an I/O thread.
#include "quorvane/server/media_editor/media_open.hpp"

#include "quorvane/agent_tools/studio/studio_tools.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/file_stream.hpp"
#include "quorvane/server/common/upload_body.hpp"
#include "quorvane/server/media_editor/inbox.hpp"
#include "quorvane/server/media_editor/scaled_picture.hpp"
#include "quorvane/server/studio_tools/studio_tools.hpp"

namespace quorvane::server {

namespace {

struct MediaOpenQuery {
    std::optional<std::string> as;
    std::optional<std::string> name;
};

Result<MediaOpenQuery, net::Response> read_open_query(const net::Request& request) {
    MediaOpenQuery query;
    for (const auto& [key, value] : request.query) {
        std::optional<std::string>* field = key == "as" ? &query.as : key == "name" ? &query.name : nullptr;
        if (!field) continue;
        if (*field) return std::unexpected(net::reject_query("duplicate field `" + key + "`"));
        *field = value;
    }
    return query;
}

net::Response refused_open(const std::string& error) {
    return net::Response::json(nlohmann::ordered_json{{"ok", false}, {"error", error}}, 409);
}

// The most a picture sent here may be: the routes' body limit, which answers
// 413 past it before this cap is met.
constexpr std::uint64_t kPictureCap = 67'109'888;

// The body staged in the incoming folder as it arrives; a body cut off
// midway leaves nothing.
ApiResult<StagedFile> stage_picture(net::Request& request) {
    auto folder = media_incoming_dir();
    if (!folder) return std::unexpected(ApiError::internal("Keep the picture: " + folder.error().message));
    UploadBody body(request);
    auto staged = body.stage(*folder, "picture", kPictureCap, "The picture is over 64 MiB.");
    if (auto refusal = body.take_refusal()) return std::unexpected(ApiError(std::move(*refusal)));
    if (!staged && staged.error().kind == Error::Kind::InvalidInput)
        return std::unexpected(ApiError::bad_request(staged.error().message));
    if (!staged) return std::unexpected(ApiError::internal("Keep the picture: " + staged.error().message));
    return std::move(*staged);
}

RouteResult media_open(AppState& state, net::Request& request) {
    const MediaOpenQuery query = QV_TRY(read_open_query(request));
    StagedFile staged = QV_TRY(stage_picture(request));
    if (staged.size() == 0) return std::unexpected(ApiError::bad_request("Send the picture's bytes as the body."));
    const auto type = sniff_picture_type(staged.head());
    if (!type)
        return std::unexpected(
            ApiError::bad_request("That is not a picture the editor opens: send a PNG, JPEG, WebP, GIF or BMP."));

    std::string as = base::ascii_lower(base::trim_unicode_whitespace(query.as.value_or("")));
    if (as.empty()) as = "tab";
    if (as != "tab" && as != "layer")
        return std::unexpected(ApiError::bad_request("as is '" + as + "'; send 'tab' or 'layer'."));
    std::string name(base::truncate_chars(base::trim_unicode_whitespace(query.name.value_or("")), 120));
    if (name.empty()) name = "Picture";

    const std::string id = next_studio_id();
    if (!inbox_put(id, *type, std::move(staged)))
        return refused_open("Too many pictures are waiting for the Studio; try again shortly.");

    nlohmann::ordered_json input{{"staged", id}, {"file", name}, {"as", as}, {"name", name}};
    auto answer = ask_studio(*state.events, StudioRequest{"open_in_media_editor", std::move(input), {}, {}});
    inbox_remove(id);
    if (!answer) return refused_open(answer.error().message);
    return net::Response::json(
        nlohmann::ordered_json{{"ok", true}, {"said", agent_tools::studio_answer_text(*answer)}});
}

RouteResult media_inbox_take(AppState&, net::Request& request) {
    auto picture = inbox_take(request.param("id").value_or(""));
    if (!picture)
        return std::unexpected(ApiError::not_found("No picture waits under that id (fetched already, or too old)."));
    // Open before the staged file goes with `picture`: the answer reads it
    // from the open descriptor.
    auto file = net::FileStream::open(picture->file.path(), false);
    if (!file) return std::unexpected(ApiError::internal("Read the picture: " + file.error().message));
    return net::Response::file(std::move(*file), picture->type);
}

struct ScaledQuery {
    std::uint32_t edge = 8192;
};
void read_query(net::QueryReader& reader, ScaledQuery& query) { reader.with_default("edge", query.edge); }

// A picture too large for the page to decode whole, as a PNG copy that fits
// the editor (the page asks for it instead of decoding the picture itself).
RouteResult media_scaled(AppState&, net::Request& request) {
    const auto query = QV_TRY(net::query<ScaledQuery>(request));
    if (query.edge < 1 || query.edge > 8192)
        return std::unexpected(ApiError::bad_request("edge is the copy's longer side, 1 to 8192 pixels."));
    const StagedFile staged = QV_TRY(stage_picture(request));
    auto png = scaled_picture_png(staged.path(), query.edge);
    if (!png) {
        if (png.error().kind == Error::Kind::InvalidInput)
            return std::unexpected(ApiError::bad_request(png.error().message));
        return std::unexpected(ApiError::internal("Scaling the picture failed: " + png.error().message));
    }
    net::Response reply = net::Response::empty(200);
    reply.body = std::move(*png);
    reply.headers.set("Content-Type", "image/png");
    reply.headers.set("Cache-Control", "no-store");
    return reply;
}

}  // namespace

std::optional<std::string> sniff_picture_type(std::string_view b) {
    if (b.size() >= 4 && b.starts_with("\x89PNG")) return "image/png";
    if (b.size() >= 3 && b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
    if (b.size() >= 4 && b.starts_with("GIF8")) return "image/gif";
    if (b.size() >= 2 && b.starts_with("BM")) return "image/bmp";
    return std::nullopt;
}

void register_media_open_routes(Routes& routes) {
    routes.post("/api/media/open", media_open);
    routes.get("/api/media/inbox/{id}", media_inbox_take);
    routes.post("/api/media/scaled", media_scaled);
}

}  // namespace quorvane::server
