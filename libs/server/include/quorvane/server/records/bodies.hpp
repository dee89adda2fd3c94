#pragma once
// Request bodies with one member, read from the raw body text.
//
// Every reader: the body must be a JSON object; other members are skipped
// whatever their value; the named member must appear at most once and hold a
// string; an optional member may be absent or null. Errors follow
// json_reading.hpp (Parse for text that is not JSON, InvalidInput for the
// wrong shape), so the JSON body reader refuses them before the handler runs.
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/request.hpp"
#include "quorvane/net/response.hpp"

namespace quorvane::server {

// PUT /api/instructions: the new text of the instructions file.
struct PutBody {
    std::string content;
    static Result<PutBody> read(std::string_view body);
};

// PUT /api/file-content/{name}: the new content of a project file.
struct SaveBody {
    std::string content;
    static Result<SaveBody> read(std::string_view body);
};

// POST /api/media/projects and PATCH /api/media/projects/{id}: a media project's name.
struct NameBody {
    std::string name;
    static Result<NameBody> read(std::string_view body);
};

// PATCH /api/three-d/assets/{kind}/{name}: the new name of a 3D asset.
struct Rename {
    std::string name;
    static Result<Rename> read(std::string_view body);
};

// POST /api/memory-sleep/reset: the project whose marks are reset, if any.
struct ResetBody {
    std::optional<std::string> project;
    static Result<ResetBody> read(std::string_view body);
};

// POST /api/claude/home/import: the project to import into, if any.
struct HomeImportBody {
    std::optional<std::string> project;
    static Result<HomeImportBody> read(std::string_view body);
};

// POST /api/plugins/uninstall: the plugin to remove.
struct UninstallBody {
    std::string id;
    static Result<UninstallBody> read(std::string_view body);
};

// POST /api/images/models: the vendor model id of an image model to add.
struct AddModelBody {
    std::string id;
    static Result<AddModelBody> read(std::string_view body);
};

// PUT /api/speech/keys/{provider}: a speech provider's key as the user typed it
// (blanks around it are the handler's matter).
struct KeyInput {
    std::string api_key;
    static Result<KeyInput> read(std::string_view body);
};

// PUT /api/providers/{kind}: a model provider's key, same shape as KeyInput.
struct ConnectInput {
    std::string api_key;
    static Result<ConnectInput> read(std::string_view body);
};

// The shared readers behind the bodies above; `record` names the body in
// type errors ("struct SaveBody").
Result<std::string> read_text_member_body(std::string_view body, std::string_view member, std::string_view record);
Result<std::optional<std::string>> read_optional_text_member_body(std::string_view body, std::string_view member,
                                                                  std::string_view record);

// The refusal of a body that `T::read` did not accept: 400 "Failed to parse the
// request body as JSON: …" for text that is not JSON, 422 "Failed to
// deserialize the JSON body into the target type: …" for the wrong shape.
net::Response reject_body(const Error& error);

// Reads a body from a request before its handler runs: 415 without a JSON
// content type, otherwise `Body::read` of the body text, refused as above.
//
//   auto body = read_json_body<SaveBody>(request);
//   if (!body) return std::move(body).error();
template <class Body>
Result<Body, net::Response> read_json_body(const net::Request& request) {
    auto content_type = request.header("Content-Type");
    if (!content_type || !net::is_json_content_type(*content_type))
        return std::unexpected(net::reject_json_content_type());
    auto text = net::whole_body(request);
    if (!text) return std::unexpected(std::move(text).error());
    auto body = Body::read(*text);
    if (!body) return std::unexpected(reject_body(body.error()));
    return std::move(*body);
}

}  // namespace quorvane::server
