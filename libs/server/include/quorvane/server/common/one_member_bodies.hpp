#pragma once
// Request bodies with one member, read from the raw body text.
//
// Every reader: the body must be a JSON object; other members are skipped
// whatever their value; the named member must appear at most once and hold a
// string; an optional member may be absent or null. Errors follow
// json_reading.hpp (Parse for text that is not JSON, InvalidInput for the
// wrong shape), so read_json_body (app/json_body.hpp) refuses them before the
// handler runs.
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"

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

}  // namespace quorvane::server
