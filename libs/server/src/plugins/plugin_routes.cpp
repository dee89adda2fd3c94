// The plugin routes: listing, installing and uninstalling; the pages under
// /plugin/{id} with their content policy; plugin data and knowledge.
#include <array>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/loopback.hpp"
#include "quorvane/server/common/contained_file.hpp"
#include "quorvane/server/common/json_body.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/common/safe_slug.hpp"
#include "quorvane/server/user_records/front_matter.hpp"
#include "quorvane/server/plugins/plugin_data.hpp"
#include "quorvane/server/plugins/plugins.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/server/common/one_member_bodies.hpp"
#include "quorvane/server/common/ok_reply.hpp"
#include "quorvane/server/events/server_event.hpp"

namespace quorvane::server {

namespace stdfs = std::filesystem;

namespace {

struct InstallBody {
    std::string path;
    static Result<InstallBody> read(std::string_view body) {
        return InstallBody{QV_TRY(read_text_member_body(body, "path", "InstallBody"))};
    }
};

struct WriteDataBody {
    nlohmann::json value;
    static Result<WriteDataBody> read(std::string_view body) {
        static constexpr std::array<std::string_view, 1> kMembers{"value"};
        const base::OrderedJson object = QV_TRY(base::read_record(body, kMembers, "struct WriteDataBody"));
        // The value may be null, but it must be given.
        const base::OrderedJson* value = QV_TRY(base::find_member_as(object, "value", base::Presence::Defaulted));
        if (!value) return std::unexpected(base::missing_field(object, "value"));
        return WriteDataBody{nlohmann::json(*value)};
    }
};

// ---- listing, install, uninstall -----------------------------------------

RouteResult list(AppState&, net::Request&) {
    auto plugins = list_plugins();
    if (!plugins) return std::unexpected(ApiError::internal("Plugin load error: " + plugins.error().message));
    nlohmann::json out = nlohmann::json::array();
    for (const auto& manifest : plugins->plugins) {
        nlohmann::json plugin = plugin_manifest_json(manifest);
        // a plugin.json edited since its install to name a dot path: its page would stay blank unsaid
        if (auto unserved = unserved_plugin_path(manifest)) plugin["warning"] = std::move(*unserved);
        out.push_back(std::move(plugin));
    }
    // a plugin.json broken by hand is listed apart, with why, so that it does not vanish unsaid
    nlohmann::json broken = nlohmann::json::array();
    for (const auto& plugin : plugins->broken)
        broken.push_back({{"id", plugin.id}, {"source", plugin.source}, {"error", plugin.error}});
    return net::Response::json(nlohmann::json{{"plugins", std::move(out)}, {"broken", std::move(broken)}});
}

// Every window of the studio shows the installed plugins (menu entries,
// pages, wallpapers): a change is told on the event stream so each reads the
// list again.
RouteResult install(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<InstallBody>(request));
    auto manifest = install_plugin(body.path);
    if (!manifest) return std::unexpected(ApiError::from(manifest.error(), kPluginReplies));
    state.events->publish(server_events::PluginsChanged{manifest->id});
    return net::Response::json(nlohmann::json{{"plugin", plugin_manifest_json(*manifest)}});
}

RouteResult uninstall(AppState& state, net::Request& request) {
    auto body = QV_TRY(read_json_body<UninstallBody>(request));
    if (auto removed = uninstall_plugin(body.id); !removed)
        return std::unexpected(ApiError::from(removed.error(), kPluginReplies));
    state.events->publish(server_events::PluginsChanged{body.id});
    return ok_reply();
}

// ---- pages -----------------------------------------------------------------

std::string source_prefix(const net::Request& request, std::string_view id) {
    auto host = request.header("Host");
    if (!host) return "";
    const bool visible =
        std::all_of(host->begin(), host->end(), [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
    if (!visible || !base::is_loopback_host(*host)) return "";
    return "http://" + std::string(*host) + "/plugin/" + std::string(id) + "/ ";
}

std::string page_policy(const std::string& prefix) {
    return "default-src 'none'; script-src " + prefix + "'unsafe-inline' blob: data:; style-src " + prefix +
           "'unsafe-inline'; img-src " + prefix + "data: blob:; font-src " + prefix + "data:; media-src " + prefix +
           "data: blob:; worker-src " + prefix +
           "blob:; connect-src 'none'; frame-src 'none'; form-action 'none'; base-uri 'none'; sandbox allow-scripts "
           "allow-forms";
}

std::string asset_content_type(const stdfs::path& path) {
    static const std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".map", "application/json; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
    }};
    const std::string extension = path.extension().string();
    for (const auto& [ext, type] : kTypes) {
        if (extension == ext) return std::string(type);
    }
    return "application/octet-stream";
}

struct PluginAsset {
    stdfs::path name;  // where it really lies below the plugin folder
    std::string bytes;
};

// One file of a plugin's content root, opened below the root's handle and
// read through what was opened: a name on the way swapped for a link since
// is never followed out. Dot entries (".env", ".git/…") are not found, by
// the name asked for and by where the file really lies.
Result<PluginAsset> read_plugin_asset(std::string_view id, std::string_view requested) {
    const InstalledPlugin plugin = QV_TRY(find_installed_plugin(id));
    const PluginContent content = QV_TRY(open_plugin_content(plugin.folder));
    while (requested.starts_with('/')) requested.remove_prefix(1);
    std::string path(requested);
    if (path.empty()) {
        auto manifest = read_plugin_manifest(plugin.folder, plugin.label);
        path = manifest && manifest->entry ? *manifest->entry : "index.html";
    }
    auto parts = plain_relative_path(path);
    if (!parts) return fail(Error::Kind::InvalidInput, "illegal path");
    if (is_hidden_plugin_path(*parts)) return fail(Error::Kind::NotFound, "asset not found");
    auto opened = open_within(*content.root, *parts);
    if (!opened) {
        switch (open_refusal(opened.error())) {
            case OpenRefusal::Outside:
            case OpenRefusal::Link: return fail(Error::Kind::PermissionDenied, "path escapes plugin");
            case OpenRefusal::Failed: return fail(Error::Kind::Io, opened.error().message);
            default: return fail(Error::Kind::NotFound, "asset not found");
        }
    }
    const std::uint64_t size = opened->file_size();
    const int fd = opened->release();
    net::FileStream stream = net::FileStream::adopt_regular(fd, size);
    const auto lies = content.folder->relative_of(fd);
    if (!lies) return fail(Error::Kind::PermissionDenied, "path escapes plugin");
    if (is_hidden_plugin_path(*lies)) return fail(Error::Kind::NotFound, "asset not found");
    auto bytes = read_whole(std::move(stream));
    if (!bytes) return std::unexpected(std::move(bytes).error());
    return PluginAsset{*lies, std::move(*bytes)};
}

// The address of a plugin's page, each segment of the id and the entry
// percent-encoded: both are outside text (the id as the request spelled it,
// the entry as the manifest, edited at will, says it), and a line break,
// a space or a '#' in them must neither break the header nor lead elsewhere.
std::string page_address(std::string_view id, std::string_view entry) {
    std::string address = "/plugin/" + safe_slug(id);
    for (std::size_t at = 0;;) {
        const std::size_t slash = entry.find('/', at);
        address += "/" + safe_slug(entry.substr(at, slash - at));
        if (slash == std::string_view::npos) return address;
        at = slash + 1;
    }
}

net::Response redirect_to_entry(net::Request& request) {
    const std::string id(request.param("id").value_or(""));
    const std::string entry = plugin_entry_name(id).value_or("index.html");
    net::Response response = net::Response::empty(303);
    response.headers.set("location", page_address(id, entry));
    return response;
}

net::Response serve_asset(net::Request& request) {
    const std::string id(request.param("id").value_or(""));
    const std::string policy = page_policy(source_prefix(request, id));
    auto asset = read_plugin_asset(id, request.param("path").value_or(""));
    if (!asset) {
        switch (asset.error().kind) {
            case Error::Kind::NotFound: return net::Response::text(404, "plugin asset not found");
            case Error::Kind::InvalidInput:
            case Error::Kind::PermissionDenied: return net::Response::text(400, asset.error().message);
            default: return net::Response::text(500, asset.error().message);
        }
    }
    net::Response response = net::Response::empty(200);
    response.headers.set("content-type", asset_content_type(asset->name));
    response.headers.set("cache-control", "no-cache");
    response.headers.set("content-security-policy", policy);
    response.headers.set("x-content-type-options", "nosniff");
    response.body = std::move(asset->bytes);
    return response;
}

// ---- data and knowledge ------------------------------------------------------

RouteResult read_value(AppState&, net::Request& request) {
    auto value = read_plugin_value(request.param("id").value_or(""), request.param("key").value_or(""));
    if (!value) return std::unexpected(ApiError::from(value.error(), kPluginReplies));
    return net::Response::json(nlohmann::json{{"value", value->value_or(nullptr)}});
}

RouteResult write_value(AppState&, net::Request& request) {
    auto body = QV_TRY(read_json_body<WriteDataBody>(request));
    if (auto written =
            write_plugin_value(request.param("id").value_or(""), request.param("key").value_or(""), body.value);
        !written)
        return std::unexpected(ApiError::from(written.error(), kPluginReplies));
    return ok_reply();
}

RouteResult delete_value(AppState&, net::Request& request) {
    auto removed = delete_plugin_value(request.param("id").value_or(""), request.param("key").value_or(""));
    if (!removed) return std::unexpected(ApiError::from(removed.error(), kPluginReplies));
    return net::Response::json(nlohmann::json{{"deleted", *removed}});
}

RouteResult knowledge(AppState&, net::Request& request) {
    auto loaded = load_plugin_knowledge(request.param("id").value_or(""));
    if (!loaded) return std::unexpected(ApiError::from(loaded.error(), kPluginReplies));
    return net::Response::json(*loaded);
}

}  // namespace

void register_plugin_routes(Routes& routes) {
    routes.get("/api/plugins", list);
    routes.post("/api/plugins/install", install);
    routes.post("/api/plugins/uninstall", uninstall);
    routes.raw("GET", "/plugin/{id}", redirect_to_entry);
    routes.raw("GET", "/plugin/{id}/", redirect_to_entry);
    routes.raw("GET", "/plugin/{id}/{*path}", serve_asset);
    routes.get("/api/plugins/{id}/data/{key}", read_value);
    routes.put("/api/plugins/{id}/data/{key}", write_value);
    routes.del("/api/plugins/{id}/data/{key}", delete_value);
    routes.get("/api/plugins/{id}/knowledge", knowledge);
}

}  // namespace quorvane::server
