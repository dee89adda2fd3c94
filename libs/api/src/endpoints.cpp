/*
 * Maps the scripts under api/routes to URL paths, in two directions that share the same naming
 * rules. find_endpoint goes down the folders for one request path and picks a single script, with
 * bracketed names standing for parameters. list_endpoints walks the whole tree and describes each
 * script by a scan of its text and a code check, without running it. Both start from the project's
 * canonical path and read folders through listing, so links that lead out of the project are left
 * out. Nothing is cached: each call reads the disk again.
 */
#include "quorvane/api/endpoints.hpp"

#include <algorithm>
#include <system_error>

#include "quorvane/api/code.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::api {

namespace stdfs = std::filesystem;

namespace {

// The name is cleaned text for comparing and showing, the path is what the file system is asked
// for. An entry that is neither folder nor file keeps both flags false.
struct Entry {
    std::string name;
    stdfs::path path;
    bool folder = false;
    bool file = false;
};

// One rule for request segments and for names on disk. It has no dot, so ".." cannot climb out of
// the folder, and no bracket, so a request cannot name "[id]" itself.
bool is_segment(std::string_view s) {
    return !s.empty() && s.size() <= 80 && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// "[name]": the parameter's name, or none.
std::optional<std::string> parameter_of(std::string_view name) {
    // Three characters are the least that leave something between the brackets, which makes
    // reading inner[0] valid. "[id]" gives "id"; "[]" and "[1a]" give none.
    if (name.size() < 3 || name.front() != '[' || name.back() != ']') return std::nullopt;
    std::string_view inner = name.substr(1, name.size() - 2);
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!letter(inner[0])) return std::nullopt;
    if (!std::all_of(inner.begin(), inner.end(), [&](char c) { return letter(c) || (c >= '0' && c <= '9'); }))
        return std::nullopt;
    return std::string(inner);
}

// First segments that scripts cannot take. The match is exact: "data" is reserved, "data2" and
// "_x" are not.
bool is_reserved(std::string_view first) {
    return first == "_" || first == "events" || first == "data" || first == "auth";
}

// A path stays inside the project when its real location does.
bool inside(const stdfs::path& root, const stdfs::path& path) {
    // The root must already be canonical, as both public functions make it. Parts are compared one
    // by one, so /srv/app2 does not count as inside /srv/app, which a comparison of plain text
    // would allow. A path that does not exist is not inside.
    std::error_code ec;
    const stdfs::path real = stdfs::canonical(path, ec);
    if (ec) return false;
    auto r = root.begin();
    for (auto p = real.begin(); r != root.end(); ++r, ++p)
        if (p == real.end() || *p != *r) return false;
    return true;
}

// One folder's entries sorted by name; links leading outside the project are left out.
std::vector<Entry> listing(const stdfs::path& root, const stdfs::path& folder) {
    std::vector<Entry> entries;
    std::error_code ec;
    stdfs::directory_iterator it(folder, ec);
    // A folder that cannot be opened looks the same as an empty one.
    if (ec) return entries;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_symlink(ec) && !inside(root, it->path())) continue;
        Entry e;
        e.name = base::utf8_lossy(it->path().filename().string());
        e.path = it->path();
        // These tests follow links, so a link that stays inside the project counts as the folder
        // or file it leads to.
        e.folder = stdfs::is_directory(it->path(), ec);
        e.file = !e.folder && stdfs::is_regular_file(it->path(), ec);
        entries.push_back(std::move(e));
    }
    // The order decides which parameter entry is taken when a folder holds several, so it must not
    // depend on the file system.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

bool holds_file(const stdfs::path& root, const stdfs::path& folder, std::string_view name) {
    for (const auto& e : listing(root, folder))
        if (e.file && e.name == name) return true;
    return false;
}

// Reads the text line by line and does not parse it: a declaration is seen when its line starts
// with "export". "export async function GET(request) {" loses "export", "async" and "function",
// and the name ends at the bracket, which leaves GET.
void scan_declarations(const std::string& text, Endpoint& endpoint) {
    for (auto line : base::split_lines(text)) {
        std::string_view rest = base::trim_ascii_whitespace(line);
        if (!rest.starts_with("export ")) continue;
        rest = base::trim_ascii_whitespace(rest.substr(7));
        if (rest.starts_with("async ")) rest = base::trim_ascii_whitespace(rest.substr(6));
        bool matched = false;
        for (std::string_view word : {"function* ", "function ", "const ", "let ", "var "}) {
            if (rest.starts_with(word)) {
                rest = base::trim_ascii_whitespace(rest.substr(word.size()));
                matched = true;
                break;
            }
        }
        if (!matched) continue;
        std::size_t n = 0;
        while (n < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[n])) || rest[n] == '_')) ++n;
        const std::string name(rest.substr(0, n));
        if (name == "GET" || name == "PUT" || name == "POST" || name == "PATCH" || name == "DELETE") {
            if (std::find(endpoint.methods.begin(), endpoint.methods.end(), name) == endpoint.methods.end())
                endpoint.methods.push_back(name);
        } else if (name == "access") {
            // From the line "export const access = "signed_in";" the part after the equals sign is
            // taken, then the semicolon and the quotes are removed, which leaves signed_in. An
            // empty value counts as no access setting.
            const auto eq = rest.find('=', n);
            if (eq == std::string_view::npos) {
                endpoint.access.reset();
                continue;
            }
            std::string_view value = base::trim_ascii_whitespace(rest.substr(eq + 1));
            while (value.ends_with(';')) value.remove_suffix(1);
            value = base::trim_chars(base::trim_ascii_whitespace(value), "\"'`");
            if (value.empty())
                endpoint.access.reset();
            else
                endpoint.access = std::string(value);
        }
    }
}

// Two texts grow side by side: the route, as in /notes/:id, and the file as shown, as in
// api/routes/notes/[id].js. Names that are neither a segment nor a parameter are passed over,
// folders with all they hold.
void walk(const stdfs::path& root, const stdfs::path& folder, const std::string& route, const std::string& file_text,
          int depth, std::vector<Endpoint>& out) {
    for (const auto& e : listing(root, folder)) {
        std::string stem = e.name;
        if (e.file) {
            if (!stem.ends_with(".js")) continue;
            stem.resize(stem.size() - 3);
        } else if (!e.folder) {
            continue;
        }
        std::string segment;
        if (auto param = parameter_of(stem))
            segment = ":" + *param;
        else if (is_segment(stem))
            segment = stem;
        else
            continue;
        if (e.folder) {
            // The start folder has depth 0, so the deepest one visited has depth 7, and a file
            // there gives eight segments, the most that find_endpoint accepts.
            if (depth < 7) walk(root, e.path, route + "/" + segment, file_text + "/" + e.name, depth + 1, out);
            continue;
        }
        Endpoint endpoint;
        // An index.js stands for its folder. Directly under api/routes it would stand for the
        // empty path, which find_endpoint does not match either.
        if (stem == "index") {
            if (route.empty()) continue;
            endpoint.path = route;
        } else {
            endpoint.path = route + "/" + segment;
        }
        endpoint.file = file_text + "/" + e.name;
        auto text = base::read_file(e.path);
        // A script with a problem is still listed, with the problem beside it. The first that
        // applies is kept: unreadable, then failing the code check, then exporting no method.
        if (!text) {
            endpoint.problem = "cannot be read: " + text.error().message;
        } else {
            scan_declarations(*text, endpoint);
            std::sort(endpoint.methods.begin(), endpoint.methods.end());
            if (auto failed = check_endpoint_code(*text))
                endpoint.problem = *failed;
            else if (endpoint.methods.empty())
                endpoint.problem = "exports no method: it needs export function GET (or POST, PUT, PATCH, DELETE)";
        }
        out.push_back(std::move(endpoint));
    }
}

}  // namespace

std::optional<EndpointMatch> find_endpoint(const stdfs::path& project, std::string_view path) {
    std::error_code ec;
    const stdfs::path root = stdfs::canonical(project, ec);
    if (ec) return std::nullopt;
    std::string_view trimmed = base::trim_chars(path, "/");
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    // The loop runs at least once, so segments[0] exists below. "/" gives one empty segment, which
    // is_segment refuses, and so does the empty middle of "a//b".
    while (start <= trimmed.size()) {
        const auto slash = trimmed.find('/', start);
        segments.push_back(
            trimmed.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (segments.size() > 8 || is_reserved(segments[0])) return std::nullopt;
    for (auto s : segments)
        if (!is_segment(s)) return std::nullopt;
    stdfs::path folder = project / "api" / "routes";
    // The routes folder may itself be a link, and listing checks just the entries within a folder,
    // so the start is checked here. A project without the folder ends here too.
    if (!inside(root, folder)) return std::nullopt;
    EndpointMatch match;
    std::string route_file = "api/routes";
    // Goes down through each segment but the last. A folder with the exact name wins over a
    // parameter folder, and the choice is final: if the rest does not match inside it, the
    // parameter folder is not tried.
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        const auto entries = listing(root, folder);
        const Entry* chosen = nullptr;
        for (const auto& e : entries)
            if (e.folder && e.name == segments[i]) chosen = &e;
        if (!chosen) {
            for (const auto& e : entries) {
                if (e.folder && parameter_of(e.name)) {
                    chosen = &e;
                    match.params[*parameter_of(e.name)] = std::string(segments[i]);
                    break;
                }
            }
        }
        if (!chosen) return std::nullopt;
        // Copies the path while the listing is alive; chosen points into entries, which ends with
        // this turn of the loop.
        folder = chosen->path;
        route_file += "/" + chosen->name;
    }
    const std::string last(segments.back());
    const auto entries = listing(root, folder);
    // For a file entry the script is the entry itself; for a folder it is the index.js within,
    // which is added to both paths.
    auto found = [&](const Entry& e, const std::string& script, std::optional<std::string> param) {
        match.file = e.path;
        if (script != e.name) match.file /= script;
        match.route_file = route_file + "/" + e.name + (script != e.name ? "/" + script : "");
        if (param) match.params[*param] = last;
        return match;
    };
    // Four tries, and the order is the rule: exact file, parameter file, exact folder with
    // index.js, parameter folder with index.js. For /notes/42 with notes/[id].js, the second try
    // matches and sets id to 42.
    for (const auto& e : entries)
        if (e.file && e.name == last + ".js") return found(e, e.name, std::nullopt);
    for (const auto& e : entries) {
        if (!e.file || !e.name.ends_with(".js")) continue;
        if (auto param = parameter_of(std::string_view(e.name).substr(0, e.name.size() - 3)))
            return found(e, e.name, param);
    }
    for (const auto& e : entries)
        if (e.folder && e.name == last && holds_file(root, e.path, "index.js"))
            return found(e, "index.js", std::nullopt);
    for (const auto& e : entries) {
        if (!e.folder) continue;
        if (auto param = parameter_of(e.name)) {
            if (holds_file(root, e.path, "index.js")) return found(e, "index.js", param);
            // Just the first parameter folder is considered, the same one that the walk down would
            // choose.
            break;
        }
    }
    return std::nullopt;
}

std::vector<Endpoint> list_endpoints(const stdfs::path& project) {
    std::vector<Endpoint> out;
    std::error_code ec;
    const stdfs::path root = stdfs::canonical(project, ec);
    if (ec || !inside(root, project / "api" / "routes")) return out;
    walk(root, project / "api" / "routes", "", "api/routes", 0, out);
    // Drops scripts that sit under a reserved first segment, which find_endpoint refuses to match.
    // Each path starts with a slash, so removing one character leaves the first segment in front.
    std::erase_if(out, [](const Endpoint& e) {
        std::string_view p = e.path;
        p.remove_prefix(1);
        return is_reserved(p.substr(0, p.find('/')));
    });
    // Stable, so two scripts with the same path, such as notes.js and notes/index.js, keep the
    // order in which the walk met them.
    std::stable_sort(out.begin(), out.end(), [](const Endpoint& a, const Endpoint& b) { return a.path < b.path; });
    return out;
}

nlohmann::json endpoint_json(const Endpoint& e) {
    nlohmann::json out{{"path", e.path}, {"file", e.file}, {"methods", e.methods}};
    // Access and problem are left out when unset, not written as null.
    if (e.access) out["access"] = *e.access;
    if (e.problem) out["problem"] = *e.problem;
    return out;
}

}  // namespace quorvane::api
