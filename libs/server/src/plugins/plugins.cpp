/*
 * Finds, lists, installs and uninstalls plugins that live as folders below a user folder and an
 * optional built-in one. A plugin is known by its folder name, and a user copy with a plugin.json
 * file hides the built-in one of the same id, both in the listing and in lookup by id. Installing
 * copies nothing: it puts a symbolic link to the source folder into the user folder, so later
 * edits of the source show at once and every reader must cope with links that have since gone
 * dead. The plugin folders themselves are the only state shared between calls, and manifests are
 * read from disk again each time.
 */
#include "quorvane/server/plugins/plugins.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/common/user_folders.hpp"
#include "quorvane/server/user_records/front_matter.hpp"

namespace quorvane::server {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quorvane_server::global_data::plugins";

// Follows links, and a path that cannot be examined counts as no file, since the error code is
// dropped.
bool is_file(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::is_regular_file(stdfs::status(path, ec));
}

bool is_folder(const stdfs::path& path) {
    std::error_code ec;
    return stdfs::is_directory(stdfs::status(path, ec));
}

// Uses lstat, so a link whose target is gone still counts as present and can be uninstalled.
bool something_at(const stdfs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Whether what a link leads to is there at all.
bool something_at_target(const stdfs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

Error system_error(const stdfs::path& path, const std::error_code& ec) { return file_error(path, ec); }

// Removes whatever stands at the path without following a link: for a linked install only the link
// goes and the source folder stays untouched, while a real folder is deleted with all it holds. A
// missing path is an error, which uninstall_plugin relies on for ids that are nowhere.
Status remove_plugin_folder(const stdfs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(system_error(path, {errno, std::generic_category()}));
    std::error_code ec;
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) return std::unexpected(system_error(path, {errno, std::generic_category()}));
        return ok();
    }
    stdfs::remove_all(path, ec);
    if (ec) return std::unexpected(system_error(path, ec));
    return ok();
}

// Whether `inner` is `outer` or lies below it, compared part by part.
bool lies_within(const stdfs::path& inner, const stdfs::path& outer) {
    auto a = inner.begin();
    for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
        if (b->empty()) continue;
        if (a == inner.end() || *a != *b) return false;
    }
    return true;
}

}  // namespace

stdfs::path user_plugins_dir() { return home_data_dir() / "plugins"; }

// The environment variable wins when it is set and not empty, and its folder is not checked here;
// load_plugins_from gives an empty listing if it does not exist. Otherwise the folder is sought
// from the running program: for /opt/q/bin/app first /opt/q/bin/plugins, then
// /opt/q/bin/../lib/Quorvane Studio/plugins. No result means there are no built-in plugins, which
// callers do not treat as an error.
std::optional<stdfs::path> builtin_plugins_dir() {
    if (const char* named = std::getenv("QUORVANE_BUILTIN_PLUGINS"); named && *named) return stdfs::path(named);
    std::error_code ec;
    const stdfs::path program = stdfs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    for (const stdfs::path& candidate :
         {program.parent_path() / "plugins", program.parent_path() / ".." / "lib" / "Quorvane Studio" / "plugins"}) {
        if (is_folder(candidate)) return candidate;
    }
    return std::nullopt;
}

// Opens the plugin folder and picks the root its pages are served from: "dist" if that can be
// opened below it, else the folder itself. In the second case both members hold the same handle,
// and plugin_content_root tells the two cases apart by that.
Result<PluginContent> open_plugin_content(const stdfs::path& folder) {
    auto top = ContainedFolder::open(folder);
    if (!top) return fail(Error::Kind::NotFound, "plugin not installed");
    auto dist = (*top)->open_below("dist");
    if (dist) return PluginContent{*top, std::move(*dist)};
    switch (dist.error()) {
        case ENOENT:
        case ENOTDIR: return PluginContent{*top, *top};  // no dist (or a file of that name): the folder serves
        // These refusals must not fall back to the folder as a missing "dist" does, or a "dist"
        // leading elsewhere would quietly change which files are served.
        case EXDEV:
        case ELOOP: return fail(Error::Kind::InvalidInput, "path escapes plugin");
        default: return std::unexpected(system_error(folder / "dist", {dist.error(), std::generic_category()}));
    }
}

Result<stdfs::path> plugin_content_root(const stdfs::path& folder) {
    const PluginContent content = QV_TRY(open_plugin_content(folder));
    return content.root == content.folder ? folder : folder / "dist";
}

// One part with a leading dot is enough, at any depth: "img/.git/x" is hidden, "a.b/c.js" is not.
// The parts "." and ".." count as hidden too.
bool is_hidden_plugin_path(const stdfs::path& relative) {
    for (const auto& part : relative) {
        const std::string name = part.string();
        if (name.starts_with('.')) return true;
    }
    return false;
}

// Callers depend on the kind of error: a failed read is passed on as it came, so NotFound can mean
// that there is no plugin.json, while text that does not parse becomes Parse. The source is set
// from the label after parsing, so it does not depend on what the file says.
Result<PluginManifest> read_plugin_manifest(const stdfs::path& folder, std::string_view label) {
    const std::string text = QV_TRY(base::read_file(folder / "plugin.json"));
    auto manifest = PluginManifest::read(text);
    if (!manifest) return fail(Error::Kind::Parse, "bad manifest: " + manifest.error().message);
    manifest->source = std::string(label);
    return std::move(*manifest);
}

// Sorts the entries of one folder into usable and broken plugins. A single bad plugin does not
// fail the call, but an error in walking the folder does, and then the partial listing is dropped.
// A folder that does not exist gives an empty listing.
Result<PluginListing> load_plugins_from(const stdfs::path& folder, std::string_view label) {
    PluginListing listing;
    std::error_code ec;
    if (!stdfs::exists(stdfs::status(folder, ec))) return listing;
    stdfs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(system_error(folder, ec));
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(system_error(folder, ec));
        const stdfs::path entry = it->path();
        // an install's link still being made (a dot name) is no plugin of the user's yet
        if (entry.filename().string().starts_with('.')) continue;
        // The check follows links, so a linked install passes; plain files and dead links end up
        // here.
        if (!is_folder(entry)) {
            // an install whose folder was moved or deleted since: its link is all that is left
            std::error_code gone;
            if (stdfs::is_symlink(stdfs::symlink_status(entry, gone)) && !something_at_target(entry))
                listing.broken.push_back({entry.filename().string(), std::string(label),
                                          "its folder " + stdfs::read_symlink(entry, gone).string() +
                                              " is gone: install it again from where it is now, or uninstall it"});
            continue;
        }
        auto manifest = read_plugin_manifest(entry, label);
        if (!manifest && manifest.error().kind == Error::Kind::NotFound) {
            // a folder of no plugin is left alone; an install whose plugin.json went is the user's plugin still
            std::error_code ec_link;
            if (stdfs::is_symlink(stdfs::symlink_status(entry, ec_link)))
                listing.broken.push_back(
                    {entry.filename().string(), std::string(label),
                     "its folder " + stdfs::read_symlink(entry, ec_link).string() + " holds no plugin.json"});
            continue;
        }
        std::optional<std::string> problem;
        if (!manifest) {
            problem = manifest.error().message;
        } else {
            problem = validate_plugin_manifest(*manifest);
            // Its pages, data and uninstall go by the folder's name: an id edited
            // since the install would name a plugin that none of them finds.
            if (const std::string name = entry.filename().string(); !problem && manifest->id != name)
                problem = "its id is now " + base::debug_quoted(manifest->id) + ", but it is installed as " +
                          base::debug_quoted(name) + ": install it again from its folder";
        }
        // The broken entry carries the folder name rather than the manifest's id, because the id
        // may be unreadable or wrong and uninstalling goes by the folder name.
        if (problem) {
            base::logger(kLogTarget)
                ->warn("Skipping plugin {}: {}", base::escape_control_chars(entry.string()),
                       base::escape_control_chars(*problem));
            listing.broken.push_back({entry.filename().string(), std::string(label), std::move(*problem)});
            continue;
        }
        listing.plugins.push_back(std::move(*manifest));
    }
    // A failed increment turns the iterator into the end iterator, so the loop just stops; without
    // this check a half-read folder would pass for a complete listing.
    if (ec) return std::unexpected(system_error(folder, ec));
    return listing;
}

// Merges both folders, with the same precedence as find_installed_plugin. A user copy hides the
// shipped plugin even when it is broken: with a malformed user "notes/plugin.json", "notes"
// appears only under broken. A dead user link hides nothing, so the shipped "notes" is listed
// beside the broken entry.
Result<PluginListing> list_plugins() {
    const stdfs::path user = user_plugins_dir();
    PluginListing listing = QV_TRY(load_plugins_from(user, "user"));
    if (auto builtin = builtin_plugins_dir()) {
        PluginListing shipped = QV_TRY(load_plugins_from(*builtin, "builtin"));
        for (auto& manifest : shipped.plugins) {
            if (!is_file(user / manifest.id / "plugin.json")) listing.plugins.push_back(std::move(manifest));
        }
        for (auto& broken : shipped.broken) {
            if (!is_file(user / broken.id / "plugin.json")) listing.broken.push_back(std::move(broken));
        }
    }
    // User entries were added first and the sort is stable, so where both folders give the same id
    // in one list, the user's comes first.
    std::stable_sort(listing.plugins.begin(), listing.plugins.end(),
                     [](const PluginManifest& a, const PluginManifest& b) { return a.id < b.id; });
    std::stable_sort(listing.broken.begin(), listing.broken.end(),
                     [](const BrokenPlugin& a, const BrokenPlugin& b) { return a.id < b.id; });
    return listing;
}

// The id is validated before it is joined to a path, since it becomes a folder name. Only the
// presence of plugin.json is checked, not its content, so a plugin found here may still have a
// manifest that fails to read.
Result<InstalledPlugin> find_installed_plugin(std::string_view id) {
    if (auto bad = validate_plugin_id(id)) return fail(Error::Kind::InvalidInput, *bad);
    const stdfs::path user = user_plugins_dir() / std::string(id);
    if (is_file(user / "plugin.json")) return InstalledPlugin{user, "user"};
    if (auto builtin = builtin_plugins_dir()) {
        const stdfs::path folder = *builtin / std::string(id);
        if (is_file(folder / "plugin.json")) return InstalledPlugin{folder, "builtin"};
    }
    return fail(Error::Kind::NotFound, "plugin " + std::string(id) + " is not installed");
}

Result<std::string> plugin_entry_name(std::string_view id) {
    const InstalledPlugin plugin = QV_TRY(find_installed_plugin(id));
    const PluginManifest manifest = QV_TRY(read_plugin_manifest(plugin.folder, plugin.label));
    return manifest.entry.value_or("index.html");
}

// Makes every check on the source before changing anything on disk, then builds the link under a
// temporary name and renames it into place. Installing an id again replaces what stood there.
Result<PluginManifest> install_plugin(const stdfs::path& folder) {
    const stdfs::path plugins = user_plugins_dir();
    std::error_code ec;
    // The source is tested both as spelled and with links resolved: the first catches an installed
    // link inside the plugins folder that points elsewhere, the second an outside path that leads
    // into it.
    const stdfs::path sent_absolute = stdfs::absolute(folder, ec).lexically_normal();
    const stdfs::path real_source = stdfs::weakly_canonical(folder, ec);
    const stdfs::path real_plugins = stdfs::weakly_canonical(plugins, ec);
    if (lies_within(sent_absolute, plugins.lexically_normal()) || (!ec && lies_within(real_source, real_plugins)))
        return fail(Error::Kind::InvalidInput,
                    "cannot install a plugin from inside the plugins folder: " + folder.string());

    auto manifest = read_plugin_manifest(folder, "user");
    if (!manifest && manifest.error().kind == Error::Kind::NotFound)
        return fail(Error::Kind::NotFound, "no plugin.json in " + folder.string());
    if (!manifest) return std::unexpected(manifest.error());
    if (auto bad = validate_plugin_manifest(*manifest)) return fail(Error::Kind::Parse, *bad);
    // Refused at install, whereas a plugin that comes to this state by a later edit is still
    // listed, with a warning.
    if (auto unserved = unserved_plugin_path(*manifest)) return fail(Error::Kind::InvalidInput, *unserved);
    const stdfs::path root = QV_TRY(plugin_content_root(folder));
    // Entries are sought below the content root, so with a "dist" folder "index.html" means
    // dist/index.html. A manifest that names no entry skips this check.
    if (manifest->entry && !is_file(root / *manifest->entry))
        return fail(Error::Kind::NotFound,
                    "entry " + base::debug_quoted(*manifest->entry) + " not found in " + root.string());
    for (const auto& background : manifest->contributes.backgrounds) {
        if (!is_file(root / background.entry))
            return fail(Error::Kind::NotFound, "background " + base::debug_quoted(background.id) + ": " +
                                                   base::debug_quoted(background.entry) + " not found in " +
                                                   root.string());
    }

    // The plugins folder is the user's alone; what a link installs keeps its own modes.
    QV_TRY(base::ensure_private_dir(plugins));
    // The link needs an absolute target: a relative one would be resolved from the plugins folder,
    // not from the caller's working directory.
    const stdfs::path target = stdfs::canonical(folder, ec);
    if (ec) return std::unexpected(system_error(folder, ec));
    // Process id and counter keep simultaneous installs from sharing a staged name, for example
    // ".notes.link-4211-0" and then ".notes.link-4211-1".
    static std::atomic<std::uint64_t> counter{0};
    const stdfs::path staged = plugins / ("." + manifest->id + ".link-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(counter.fetch_add(1)));
    stdfs::create_directory_symlink(target, staged, ec);
    if (ec) return std::unexpected(system_error(staged, ec));
    const stdfs::path destination = plugins / manifest->id;
    struct stat st {};
    if (::lstat(destination.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // A hand-made folder cannot be renamed over; it goes only now that the new link is ready.
        if (auto removed = remove_plugin_folder(destination); !removed) {
            ::unlink(staged.c_str());
            return std::unexpected(removed.error());
        }
    }
    // An earlier install's link is replaced in one step, so the id never lacks an entry in
    // between.
    if (::rename(staged.c_str(), destination.c_str()) != 0) {
        // Saved first because the unlink that follows may overwrite errno.
        const std::error_code failed(errno, std::generic_category());
        ::unlink(staged.c_str());
        return std::unexpected(system_error(destination, failed));
    }
    return std::move(*manifest);
}

// Acts on the user's entry first, even if it is a dead link; a shipped plugin it was hiding then
// becomes visible again. Only when the user has no entry of that id is a built-in one looked up,
// to explain the refusal.
Status uninstall_plugin(std::string_view id) {
    if (auto bad = validate_plugin_id(id)) return fail(Error::Kind::InvalidInput, *bad);
    const stdfs::path path = user_plugins_dir() / std::string(id);
    if (something_at(path)) return remove_plugin_folder(path);
    if (auto found = find_installed_plugin(id); found && found->label == "builtin")
        return fail(Error::Kind::PermissionDenied, std::string(id) + " ships with Quorvane and cannot be uninstalled");
    // Nothing stands at the path here, so this call normally just returns the lstat error as the
    // reply for an unknown id.
    return remove_plugin_folder(path);
}

}  // namespace quorvane::server
