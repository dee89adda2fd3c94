#pragma once
// The switches of the server's own agent tools, kept in USER/agent-tools.json:
// the tools the user switched off and the tools whose calls are remembered
// when past conversations are read back.
//
//   NativeToolSettings switches = read_native_tool_settings();   // never fails
//   QV_TRY(save_native_tool_settings(switches));                 // sorted, repeats removed
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::server {

class Routes;

struct NativeToolSettings {
    std::vector<std::string> disabled;
    std::vector<std::string> remembered;

    // An object whose two lists may be missing (empty) and hold texts only;
    // other keys ignored, a repeated key refused.
    static Result<NativeToolSettings> from_json(const base::OrderedJson& value);
    // The request body form (JSON text).
    static Result<NativeToolSettings> read(std::string_view body);
    bool operator==(const NativeToolSettings&) const = default;
};

// {"disabled":[...],"remembered":[...]}, lists as held.
void to_json(base::OrderedJson& out, const NativeToolSettings& record);

// ~/.quorvane/USER/agent-tools.json.
std::filesystem::path agent_tools_settings_path();

// The file as it stands (lists unchanged); both lists empty when it is
// missing, blank, unreadable or damaged (a damaged file is set aside as
// agent-tools.json.damaged and logged).
NativeToolSettings read_native_tool_settings();

// Writes both lists sorted by bytes with repeats removed, pretty-printed with
// a two-space indent and a final line feed, through the atomic writer (the
// old file stays whole on failure; its permission bits are kept).
Status save_native_tool_settings(const NativeToolSettings& settings);

// GET and PUT /api/agent-tools/native.
void register_native_tool_routes(Routes& routes);

}  // namespace quorvane::server
