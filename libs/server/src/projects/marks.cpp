// The plugin and house marks, and the plugin starter.
#include "quorvane/server/projects/marks.hpp"

#include <array>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/projects/project_entries.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/server/user_records/instructions.hpp"
#include "quorvane/server/common/workspace_dirs.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

auto log() { return base::logger("quorvane_server::routes::project"); }

// The page as written in the source; plugin_background_page() gives it CRLF lines.
constexpr std::string_view kBackgroundSource = R"PAGE(<!doctype html>
<!--
  Plugin starter background.

  Written when this project was marked as a plugin; plugin.json points
  to it.

  It runs in a sandboxed frame with no network: everything it needs
  lives in this file.

  Host messages ({__quorvane: true, kind: "event", type, payload}):
    host:init        payload.theme holds the current theme
    host:theme       the payload is the new theme ({accent, light})
    host:visibility  payload.visible says whether the background is shown

  Rules: no frames while hidden, about 30 frames a second,
  device pixel ratio capped at 1.5.
-->
<html>
<head>
<meta charset="utf-8">
<style>
  html, body { margin: 0; height: 100%; overflow: hidden; }
  #c { width: 100%; height: 100%; display: block; }
</style>
</head>
<body>
<canvas id="c"></canvas>
<script>
(function () {
  var canvas = document.getElementById("c");
  var ctx = canvas.getContext("2d");
  var theme = { accent: "#73ebd6", light: false };
  var running = false;
  var frame = 0, last = 0, t = 0;

  function draw() {
    var ratio = Math.min(window.devicePixelRatio || 1, 1.5);
    var w = canvas.clientWidth, h = canvas.clientHeight;
    var bw = Math.round(w * ratio), bh = Math.round(h * ratio);
    if (canvas.width !== bw) canvas.width = bw;
    if (canvas.height !== bh) canvas.height = bh;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, w, h);
    ctx.lineWidth = 2;
    ctx.strokeStyle = theme.accent;
    var peak = theme.light ? 0.6 : 0.35;
    for (var i = 0; i < 5; i++) {
      var p = (t * 0.36 + i / 5) % 1;
      ctx.globalAlpha = (1 - p) * peak;
      ctx.beginPath();
      ctx.arc(w / 2, h / 2, p * 0.6 * Math.max(w, h), 0, Math.PI * 2);
      ctx.stroke();
    }
  }

  function tick(now) {
    if (!running) return;
    frame = requestAnimationFrame(tick);
    if (last && now - last < 1000 / 30 - 1) return;
    if (last) t += Math.min(now - last, 100) / 1000;
    last = now;
    draw();
  }

  function start() {
    if (running) return;
    running = true;
    last = 0;
    frame = requestAnimationFrame(tick);
  }

  function stop() {
    running = false;
    cancelAnimationFrame(frame);
  }

  window.addEventListener("message", function (e) {
    var m = e.data;
    if (!m || m.__quorvane !== true || m.kind !== "event" || !m.payload) return;
    if (m.type === "host:init" && m.payload.theme) theme = m.payload.theme;
    else if (m.type === "host:theme") theme = m.payload;
    else if (m.type === "host:visibility") m.payload.visible ? start() : stop();
  });

  window.parent.postMessage({ __quorvane: true, v: 1, kind: "event", type: "plugin:ready" }, "*");
  start();
})();
</script>
</body>
</html>
)PAGE";

// Looks at the entry itself without following links, so a dangling symlink counts as something
// there. A path whose status cannot be read answers false.
bool something_at(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::symlink_status(path, ec).type() != stdfs::file_type::not_found && !ec;
}

Status write_plain(const stdfs::path& path, std::string_view text) { return base::write_file_atomic(path, text); }

// Capitals are not allowed. plugin_slug produces only lowercase letters, digits and hyphens, so
// its ids pass this test.
bool id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'; }

// The two members of a plugin manifest the starter answers for (whether the
// manifest is an object at all is asked first, in words of its own).
struct ManifestNames {
    std::string id;
    std::string name;
};

// The member names stand both in kMembers and in the RecordForm specialisation below; a new member
// has to be added to both as well as to the struct.
struct PluginMarkRequest {
    std::string path;
    bool plugin = false;
    static constexpr std::string_view kMembers[] = {"path", "plugin"};
    static Result<PluginMarkRequest> read(std::string_view text);
};

struct HouseRequest {
    std::string path;
    bool house = false;
    static constexpr std::string_view kMembers[] = {"path", "house"};
    static Result<HouseRequest> read(std::string_view text);
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

// A specialisation has to be declared in the template's own namespace, which is why the server
// namespace is closed here and reopened afterwards. It must also come before the first use that
// needs it, so the read() functions are defined further down.
template <>
struct RecordForm<server::ManifestNames> {
    using R = server::ManifestNames;
    static constexpr std::string_view expecting = "struct PluginManifest";
    static constexpr std::array fields{
        field<&R::id>("id", Req),
        field<&R::name>("name", Req),
    };
};

template <>
struct RecordForm<server::PluginMarkRequest> {
    using R = server::PluginMarkRequest;
    static constexpr std::string_view expecting = "struct PluginMarkRequest";
    static constexpr std::array fields{
        field<&R::path>("path", Req),
        field<&R::plugin>("plugin", Req),
    };
};

template <>
struct RecordForm<server::HouseRequest> {
    using R = server::HouseRequest;
    static constexpr std::string_view expecting = "struct HouseRequest";
    static constexpr std::array fields{
        field<&R::path>("path", Req),
        field<&R::house>("house", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid and later calls do no work.
const std::string& plugin_background_page() {
    static const std::string page = [] {
        std::string out;
        // Each line gains one byte; the page has fewer than 128 lines, so the string does not have
        // to grow again.
        out.reserve(kBackgroundSource.size() + 128);
        for (char c : kBackgroundSource) {
            // Assumes the literal holds bare line feeds.
            if (c == '\n') out += '\r';
            out += c;
        }
        return out;
    }();
    return page;
}

// Lowercases ASCII letters, keeps digits, and turns each run of anything else into a single
// hyphen, with none at the start or end. "Café  Timer!" becomes "caf-timer": the é gives one
// hyphen, the two spaces add none after it, and the one from "!" is trimmed. Text without ASCII
// letters or digits gives an empty string.
std::string plugin_slug(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 'A' && c <= 'Z') {
            out += static_cast<char>(c - 'A' + 'a');
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            out += static_cast<char>(c);
        } else if ((c & 0xC0) == 0x80) {
            continue;  // a continuation byte belongs to the character already counted
        } else if (!out.empty() && out.back() != '-') {
            out += '-';
        }
    }
    // Cut before trimming, because the cut itself can leave a hyphen at the end: 63 letters, a
    // space and another word are cut to 63 letters and a hyphen, then trimmed to 63. The limit is
    // the one check_plugin_manifest puts on an id.
    if (out.size() > 64) out.resize(64);
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

// A label that is blank after trimming gets the default name; any other keeps its case and its
// non-ASCII characters, unlike the id made from it.
std::string plugin_name_for(std::string_view label) {
    std::string name(base::trim_unicode_whitespace(label));
    return name.empty() ? std::string("My plugin") : name;
}

// Tries the name, then the folder, then a fixed id, so the result is not empty. A blank label
// already yields "my-plugin" through the default name; the folder is consulted only when the label
// has text but no ASCII letters or digits.
std::string plugin_id_for(std::string_view label, const stdfs::path& folder) {
    if (auto slug = plugin_slug(plugin_name_for(label)); !slug.empty()) return slug;
    stdfs::path trimmed = folder;
    // A path with a trailing separator has an empty filename: "/work/timer/" must first become
    // "/work/timer", or the folder would yield no slug.
    if (!trimmed.has_filename()) trimmed = trimmed.parent_path();
    if (auto slug = plugin_slug(trimmed.filename().string()); !slug.empty()) return slug;
    return "my-plugin";
}

// Returns nothing when the manifest is acceptable, otherwise a sentence naming the first problem
// found. The object test comes before the members are read, so a list or a number gets its own
// message.
std::optional<std::string> check_plugin_manifest(std::string_view text) {
    auto parsed = base::parse_json_checked(text);
    if (!parsed) return parsed.error().message;
    if (!parsed->is_object()) return std::string("the manifest is not a JSON object");
    auto names = base::form::read_members<ManifestNames>(*parsed);
    if (!names) return names.error().message;
    const std::string& id = names->id;
    // Trimmed first, so a name made only of spaces is refused too. The id needs no trimming, as a
    // space fails the character test below.
    if (base::trim_unicode_whitespace(names->name).empty()) return std::string("name cannot be empty");
    if (id.empty()) return std::string("id cannot be empty");
    // size() counts bytes, which equals characters for every id that also passes the loop below.
    if (id.size() > 64) return std::string("id must be at most 64 characters");
    for (char c : id) {
        if (!id_char(c)) return "id contains illegal character: " + id;
    }
    return std::nullopt;
}

// Returns true when it wrote the manifest and false when plugin.json was already there, in which
// case nothing is touched. The page is written before the manifest, so plugin.json appears only
// once its entry file exists. If either write fails, a later call can try again, because
// plugin.json is what stops it.
Result<bool> write_plugin_starter(const stdfs::path& folder, std::string_view label) {
    if (something_at(folder / "plugin.json")) return false;
    const std::string name = plugin_name_for(label);
    const std::string id = plugin_id_for(label, folder);
    nlohmann::ordered_json manifest{
        {"id", id},
        {"name", name},
        {"version", "0.1.0"},
        {"contributes",
         {{"backgrounds",
           nlohmann::ordered_json::array({{{"id", "main"}, {"name", name}, {"entry", "background.html"}}})}}},
    };
    // With the default handler, dump throws on invalid UTF-8, which a label might contain; replace
    // puts U+FFFD there instead.
    const std::string text = manifest.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    // The finished text goes through the same check as any other manifest, before a file is
    // written.
    if (auto problem = check_plugin_manifest(text)) return fail(Error::Kind::InvalidInput, *problem);
    // An existing background.html is kept, whether it is the user's own or left by an earlier
    // attempt.
    if (!something_at(folder / "background.html"))
        QV_TRY(write_plain(folder / "background.html", plugin_background_page()));
    QV_TRY(write_plain(folder / "plugin.json", text));
    return true;
}

// Blank text writes no file and returns false, which is not an error; true means the instruction
// file was written.
Result<bool> write_plugin_brief(const stdfs::path& folder, std::string_view text) {
    const std::string_view trimmed = base::trim_unicode_whitespace(text);
    if (trimmed.empty()) return false;
    const std::string body = "## What the author wants this plugin to be\n\n" + std::string(trimmed) + "\n";
    QV_TRY(write_instruction_file("quorvane-plugin", "What this plugin should be, in the author's words", body,
                                  InstructionType::Auto, folder));
    return true;
}

quorvane::Result<MarkedPlugin> mark_plugin_project(const stdfs::path& registry, std::string_view project,
                                                   std::string_view label) {
    // The registry mark comes first and its failure ends the call. A starter that cannot be
    // written is only logged, and the mark stands. So scaffolded is false both when a manifest
    // already existed and when writing failed; the log tells the two apart.
    MarkedPlugin out{QV_TRY(core::set_project_plugin(registry, project, true)), false};
    auto written = write_plugin_starter(stdfs::path(std::string(project)), label);
    if (written) {
        out.scaffolded = *written;
    } else {
        log()->warn("Plugin starter not written in {}: {}", project, written.error().message);
    }
    return out;
}

// Uses the text after the last dot, so "app.min.js" is looked up as "js". A name with no dot, or
// with its only dot in front such as ".html", gets the generic binary type. The comparison is
// exact, so "HTML" in capitals does too.
std::string_view plugin_asset_content_type(const stdfs::path& file) {
    const std::string name = file.filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return "application/octet-stream";
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (!base::is_valid_utf8(ext)) return "application/octet-stream";
    struct Row {
        std::string_view ext;
        std::string_view type;
    };
    static constexpr Row kTypes[] = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json; charset=utf-8"},
        {"map", "application/json; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"ico", "image/x-icon"},
        {"webp", "image/webp"},
        {"ttf", "font/ttf"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
    };
    for (const auto& row : kTypes) {
        // The returned view points at a string literal, so it outlives the local name that ext
        // refers to.
        if (row.ext == ext) return row.type;
    }
    return "application/octet-stream";
}

namespace {

// Works in two stages: the text is parsed against the member names, then the RecordForm fields
// fill the struct. An error in either is returned to the caller.
Result<PluginMarkRequest> PluginMarkRequest::read(std::string_view text) {
    auto json = QV_TRY(base::read_record(text, kMembers, "struct PluginMarkRequest"));
    return base::form::read_record_object<PluginMarkRequest>(json);
}

Result<HouseRequest> HouseRequest::read(std::string_view text) {
    auto json = QV_TRY(base::read_record(text, kMembers, "struct HouseRequest"));
    return base::form::read_record_object<HouseRequest>(json);
}

// Removing the mark changes the registry only and leaves the plugin's files in place. Setting it
// also writes the starter, whose name and id come from the project's label.
RouteResult mark_plugin(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<PluginMarkRequest>(request));
    const stdfs::path& registry = *state.registry_path;
    MarkedPlugin marked;
    if (!body.plugin) {
        marked.entry = QV_TRY(core::set_project_plugin(registry, body.path, false));
    } else {
        std::string label;
        // The request carries just the path, so the label is looked up by exact match. If no entry
        // matches, it stays empty and the starter would use the default name.
        for (const auto& entry : QV_TRY(core::list_projects(registry))) {
            if (entry.path == body.path) {
                label = entry.label;
                break;
            }
        }
        marked = QV_TRY(mark_plugin_project(registry, body.path, label));
    }
    const ActiveProject project = to_active_project(marked.entry);
    // Done after the registry has accepted the change and with the entry it returned, so the
    // running state does not get a mark that was not saved.
    state.refresh_active_project(project);
    log()->info("Project plugin mark: {} ({}) plugin={} scaffolded={}", marked.entry.label, marked.entry.path,
                marked.entry.plugin, marked.scaffolded);
    nlohmann::json out{{"project", project_entry_json(project)}, {"scaffolded", marked.scaffolded}};
    return net::Response::json(out);
}

// Setting and clearing take the same route, as no files are involved. The answer is the project
// entry itself, not wrapped in an object as mark_plugin does.
RouteResult mark_house(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<HouseRequest>(request));
    auto entry = QV_TRY(core::set_project_house(*state.registry_path, body.path, body.house));
    const ActiveProject project = to_active_project(entry);
    state.refresh_active_project(project);
    log()->info("Project house: {} ({}) house={}", entry.label, entry.path, entry.house);
    return net::Response::json(project_entry_json(project));
}

}  // namespace

// Both are POST routes because each changes the registry.
void register_mark_routes(Routes& routes) {
    routes.post("/api/projects/plugin", mark_plugin);
    routes.post("/api/projects/house", mark_house);
}

}  // namespace quorvane::server
