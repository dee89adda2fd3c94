// Finding the file a module named in an import lives in.
#include "quorvane/core/index/module_paths.hpp"

#include "quorvane/core/index/resolver.hpp"
#include "quorvane/core/path.hpp"

#include <algorithm>
#include <array>

namespace quorvane::core {

namespace {

// An empty folder stands for the project root. It is handled apart because "" + "/" + rest would
// start with a slash and no longer be a relative path.
std::string join_path(std::string_view folder, std::string_view rest) {
    if (folder.empty()) return normalize_slash_path(rest);
    std::string joined(folder);
    joined += '/';
    joined += rest;
    return normalize_slash_path(joined);
}

std::optional<ModuleFile> at(ProjectFiles& files, const std::string& path) {
    if (path.empty()) return std::nullopt;
    if (const auto id = files.file_at(path)) return ModuleFile{*id, path};
    return std::nullopt;
}

// An empty name stays empty, which python_under takes as the package in the folder itself.
std::string dotted_to_path(std::string_view dotted) {
    std::string path(dotted);
    std::replace(path.begin(), path.end(), '.', '/');
    return path;
}

// a/b as a module file or a package under `folder`.
std::optional<ModuleFile> python_under(ProjectFiles& files, std::string_view folder, std::string_view path) {
    if (path.empty()) return at(files, join_path(folder, "__init__.py"));
    // A module file wins over a package of the same name: a/b.py is tried before a/b/__init__.py.
    if (auto found = at(files, join_path(folder, std::string(path) + ".py"))) return found;
    if (auto found = at(files, join_path(folder, std::string(path) + "/__init__.py"))) return found;
    return std::nullopt;
}

// The folders that hold the top package of a chain: X where X/p/__init__.py
// exists and X/__init__.py does not; in path order, each once.
std::vector<std::string> package_roots(ProjectFiles& files) {
    std::vector<std::string> roots;
    for (const auto& [path, id] : files.files_ending_with("__init__.py")) {
        (void)id;
        const std::string package = slash_parent_dir(path);
        // An __init__.py directly in the project root has no folder above it to import from.
        if (package.empty()) continue;
        const std::string root = slash_parent_dir(package);
        // With lib/p/__init__.py and lib/p/q/__init__.py, the first gives the root lib; the second
        // gives lib/p, which is itself a package and is skipped.
        if (files.file_at(join_path(root, "__init__.py"))) continue;
        if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(root);
    }
    std::sort(roots.begin(), roots.end());
    return roots;
}

// Relative names are looked up from the importing file's folder only. Absolute ones try the
// project root, then src, then the package roots; the first hit wins.
std::optional<ModuleFile> python_module(std::string_view module, std::string_view importing, ProjectFiles& files) {
    if (module.empty()) return std::nullopt;
    if (module.front() == '.') {
        std::size_t dots = 0;
        while (dots < module.size() && module[dots] == '.') ++dots;
        // One dot means the importing file's own folder, so only the dots after the first climb.
        // From a/b/c.py, "..x" starts in a/b, goes up once to a, and looks for a/x.py. A climb
        // past the project root finds nothing.
        std::string folder = slash_parent_dir(importing);
        for (std::size_t up = 1; up < dots; ++up) {
            if (folder.empty()) return std::nullopt;
            folder = slash_parent_dir(folder);
        }
        return python_under(files, folder, dotted_to_path(module.substr(dots)));
    }
    const std::string path = dotted_to_path(module);
    for (const std::string_view root : {std::string_view(), std::string_view("src")}) {
        if (auto found = python_under(files, root, path)) return found;
    }
    // Reached only when the two usual places fail, as it goes through every __init__.py of the
    // project. The roots come sorted, so the same one wins each time when several hold the module.
    for (const std::string& root : package_roots(files)) {
        if (root.empty() || root == "src") continue;
        if (auto found = python_under(files, root, path)) return found;
    }
    return std::nullopt;
}

// The order is the precedence: with both util.js and util.ts present, "./util" gives util.js.
constexpr std::array<std::string_view, 8> kScriptExtensions = {".js", ".mjs", ".cjs", ".jsx",
                                                               ".ts", ".tsx", ".mts", ".cts"};

// Only relative names are resolved; a bare package name gives none. From web/app.ts, "./util" is
// tried as web/util, then web/util.js and the other extensions, then web/util/index.js and its
// variants.
std::optional<ModuleFile> script_module(std::string_view module, std::string_view importing, ProjectFiles& files) {
    if (!module.starts_with("./") && !module.starts_with("../") && module != "." && module != "..") {
        return std::nullopt;
    }
    const std::string base = join_path(slash_parent_dir(importing), module);
    if (auto found = at(files, base)) return found;
    for (const std::string_view ext : kScriptExtensions) {
        if (auto found = at(files, base + std::string(ext))) return found;
    }
    for (const std::string_view ext : kScriptExtensions) {
        if (auto found = at(files, join_path(base, "index" + std::string(ext)))) return found;
    }
    return std::nullopt;
}

std::optional<ModuleFile> c_module(std::string_view module, std::string_view importing, ProjectFiles& files) {
    std::string_view name = module;
    bool system = false;
    // The size test keeps a lone quote from passing as both ends, where size() - 2 would wrap
    // around. A name with no delimiters is treated like a quoted one.
    if (name.size() >= 2 &&
        ((name.front() == '"' && name.back() == '"') || (name.front() == '<' && name.back() == '>'))) {
        system = name.front() == '<';
        name = name.substr(1, name.size() - 2);
    }
    if (name.empty()) return std::nullopt;
    // An angle-bracket include skips the importing file's folder.
    if (!system) {
        if (auto found = at(files, join_path(slash_parent_dir(importing), name))) return found;
    }
    if (auto found = at(files, join_path("", name))) return found;
    // Last resort, as include folders are not known here: any file whose path ends with the name,
    // so "net/a.h" can find include/net/a.h. When several match, the first one listed is taken.
    const std::string tail = normalize_slash_path(name);
    const auto ending = files.files_ending_with(tail);
    if (ending.empty()) return std::nullopt;
    return ModuleFile{ending.front().second, ending.front().first};
}

bool is_c_header(std::string_view path) {
    for (const std::string_view ext : {".h", ".hh", ".hpp", ".hxx", ".h++"}) {
        if (path.ends_with(ext)) return true;
    }
    return false;
}

}  // namespace

// Two sorted views of one list: by path for exact lookups, and by reversed path so that a search
// for an ending becomes a search for a prefix. The second holds positions in by_path_, which must
// therefore be sorted first and not reordered later.
ListedProjectFiles::ListedProjectFiles(std::vector<std::pair<std::string, std::int64_t>> files)
    : by_path_(std::move(files)) {
    std::sort(by_path_.begin(), by_path_.end());
    by_reversed_.reserve(by_path_.size());
    for (std::size_t i = 0; i < by_path_.size(); ++i) {
        by_reversed_.emplace_back(std::string(by_path_[i].first.rbegin(), by_path_[i].first.rend()), i);
    }
    std::sort(by_reversed_.begin(), by_reversed_.end());
}

std::optional<std::int64_t> ListedProjectFiles::file_at(std::string_view relative) {
    const auto it = std::lower_bound(by_path_.begin(), by_path_.end(), relative,
                                     [](const auto& entry, std::string_view key) { return entry.first < key; });
    // lower_bound gives the first entry not less than the key, which may be another path.
    if (it == by_path_.end() || it->first != relative) return std::nullopt;
    return it->second;
}

// For the tail "b.h" the key is "h.b". It matches "b.h" and "a/b.h" (reversed "h.b/a"), but not
// "ab.h" (reversed "h.ba"). Entries sharing the prefix lie side by side, so the scan stops at the
// first that differs.
std::vector<std::pair<std::string, std::int64_t>> ListedProjectFiles::files_ending_with(std::string_view tail) {
    std::vector<std::pair<std::string, std::int64_t>> found;
    if (tail.empty()) return found;
    const std::string reversed(tail.rbegin(), tail.rend());
    auto it = std::lower_bound(by_reversed_.begin(), by_reversed_.end(), reversed,
                               [](const auto& entry, const std::string& key) { return entry.first < key; });
    std::vector<std::size_t> places;
    for (; it != by_reversed_.end() && it->first.starts_with(reversed); ++it) {
        // The whole path, or a tail that starts after a '/'.
        if (it->first.size() == reversed.size() || it->first[reversed.size()] == '/') places.push_back(it->second);
    }
    // Matches arrive in reversed-path order; sorting their positions brings back path order, which
    // decides the file c_module picks.
    std::sort(places.begin(), places.end());
    for (const std::size_t place : places) found.push_back(by_path_[place]);
    return found;
}

std::optional<ModuleFile> find_module_file(std::string_view language, std::string_view module,
                                           std::string_view importing, ProjectFiles& files) {
    if (language == "python") return python_module(module, importing, files);
    if (language == "javascript" || language == "typescript" || language == "tsx") {
        return script_module(module, importing, files);
    }
    if (language == "c" || language == "cpp") return c_module(module, importing, files);
    return std::nullopt;
}

// Handles `from pkg import name` where name is a module of its own. Only a module that resolves to
// an __init__.py can have one.
std::optional<ModuleFile> find_submodule_file(std::string_view language, std::string_view module, std::string_view name,
                                              std::string_view importing, ProjectFiles& files) {
    if (language != "python" || name.empty()) return std::nullopt;
    const auto package = python_module(module, importing, files);
    if (!package || !package->path.ends_with("__init__.py")) return std::nullopt;
    return python_under(files, slash_parent_dir(package->path), name);
}

// Each binding gives one record, or two for a C header with a matching source and for a plain
// `import a.b`. Unresolved imports are kept, without a file.
std::vector<FileImport> resolve_file_imports_of(std::string_view language, std::span<const ImportBinding> imports,
                                                std::string_view importing, ProjectFiles& files) {
    std::vector<FileImport> resolved;
    resolved.reserve(imports.size());
    for (const ImportBinding& binding : imports) {
        FileImport import{binding.local, binding.name, binding.module, std::nullopt, false, binding.line};
        // The submodule is tried first, so it wins over the package's own __init__.py.
        if (auto sub = find_submodule_file(language, binding.module, binding.name, importing, files)) {
            import.module_file = sub->id;
            import.names_module = true;
        } else if (auto found = find_module_file(language, binding.module, importing, files)) {
            import.module_file = found->id;
            if ((language == "c" || language == "cpp") && is_c_header(found->path)) {
                const std::string& path = found->path;
                const std::string stem = path.substr(0, path.rfind('.'));
                for (const std::string_view ext : {".c", ".cc", ".cpp", ".cxx"}) {
                    if (const auto source = files.file_at(stem + std::string(ext))) {
                        // The header's record goes in first; the same import is then pointed at
                        // the source and added below. For net/a.h with net/a.c beside it, both
                        // files are recorded. Only the first matching extension counts.
                        resolved.push_back(import);
                        import.module_file = *source;
                        break;
                    }
                }
            }
        }
        // `import a.b` binds `a`: the package a, while `a.b.name()` goes through a/b.
        if (language == "python" && binding.name.empty() && binding.module.find('.') != std::string::npos &&
            !binding.module.starts_with('.') && binding.local == binding.module.substr(0, binding.module.find('.'))) {
            // The record for a/b loses its local name, so that `a` is bound once, to the package.
            // With `import a.b as c` the local name is c and this step is skipped.
            FileImport top{binding.local, "", binding.local, std::nullopt, false, binding.line};
            if (auto found = find_module_file(language, binding.local, importing, files)) top.module_file = found->id;
            import.local.clear();
            resolved.push_back(std::move(top));
        }
        resolved.push_back(std::move(import));
    }
    return resolved;
}

}  // namespace quorvane::core
