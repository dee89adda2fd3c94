/*
 * Keeps a library of assets as plain files under one root folder and lists, reads, stores, moves
 * and deletes them. An asset lies at <kind>/<path>, its own files in a folder beside it with
 * `.files` added to the name, and its thumbnail in a parallel tree at thumbs/<kind>/<path>.png.
 * Operations on a named asset or folder first go through asset_paths or folder_paths, which check
 * the names, build these paths and refuse ones that lead through a link. The file system is the
 * only state; nothing is cached between calls, so moves and deletes must keep the two trees in
 * step themselves.
 */
#include "quorvane/server/three_d/library.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/common/contained_file.hpp"
#include "quorvane/server/common/letters.hpp"
#include "quorvane/server/common/user_folders.hpp"

namespace quorvane::server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quorvane_server::three_d_assets";
// check_folder_path, the listing and move_folder all go by this limit; if they differed, a folder
// could be made or moved to where the listing does not show it.
constexpr std::size_t kMaxDepth = 8;
constexpr std::array<std::string_view, 7> kOwnFileExtensions{"png", "jpg", "jpeg", "webp", "tga", "ktx2", "bin"};

// Built on the first call and kept until the program ends, so the pointers three_d_asset_kind
// gives out stay valid. The order here is the order of the listing. Extensions must be in lower
// case, as extension_of returns them; the flag says whether put_own_file accepts files for the
// kind.
const std::array<AssetKind, 5>& kinds() {
    static const std::array<AssetKind, 5> table{{
        {"models", {"glb", "fbx"}, true},
        {"animations", {"fbx", "glb"}, false},
        {"textures", {"png", "jpg", "jpeg", "webp"}, false},
        {"sounds", {"mp3", "wav", "ogg", "m4a", "flac"}, false},
        {"materials", {"material"}, true},
    }};
    return table;
}

using Kind = Error::Kind;

std::unexpected<Error> invalid(std::string message) {
    return std::unexpected(Error{Kind::InvalidInput, std::move(message)});
}
std::unexpected<Error> not_found(std::string message) {
    return std::unexpected(Error{Kind::NotFound, std::move(message)});
}
std::unexpected<Error> conflict(std::string message) {
    return std::unexpected(Error{Kind::Conflict, std::move(message)});
}
// Failures of the file system carry the library's label; the refusals above go out as they are
// worded.
std::unexpected<Error> io(std::string message) {
    return fail(Error(Kind::Io, std::move(message)).labelled(kThreeDLabel));
}
std::unexpected<Error> io(const std::error_code& ec) { return io(ec.message()); }

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// `Rock.GLB` gives `glb`. A name without a dot and one ending in a dot both give an empty text,
// which is in none of the extension lists.
std::string extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return {};
    return base::ascii_lower(name.substr(dot + 1));
}

template <typename List>
std::string joined_extensions(const List& list) {
    // The first extension gets no dot because the callers' sentences end in one just before it:
    // glb and fbx give `glb, .fbx`.
    std::string out;
    for (auto ext : list) out += (out.empty() ? "" : ", .") + std::string(ext);
    return out;
}

std::string asset_name_sentence(std::string_view leaf) {
    return quoted(leaf) +
           " is not a name an asset can have: letters, digits, spaces and . _ - ( ) + , ' &, at most 120";
}

std::string folder_name_sentence(std::string_view part) {
    return quoted(part) +
           " is not a name a folder can have: letters, digits, spaces and . _ - ( ) + , ' &, at most 80, no space or "
           "dot at either end";
}

Result<void> check_asset_name(const AssetKind& kind, std::string_view leaf) {
    // The character check comes first because it refuses an empty name, on which front() would be
    // undefined. It refuses `/` too, so a leaf cannot name another folder.
    if (!allowed_name_characters(leaf, 120) || leaf.front() == '.' || leaf.find("..") != std::string_view::npos)
        return invalid(asset_name_sentence(leaf));
    const std::string ext = extension_of(leaf);
    if (leaf.find('.') == std::string_view::npos ||
        std::find(kind.extensions.begin(), kind.extensions.end(), ext) == kind.extensions.end())
        return invalid(quoted(leaf) + ": " + std::string(kind.name) + " are ." + joined_extensions(kind.extensions) +
                       " files");
    return {};
}

Result<void> check_folder_name(std::string_view part) {
    if (!allowed_name_characters(part, 80) || part.front() == ' ' || part.front() == '.' || part.back() == ' ' ||
        part.back() == '.' || part.find("..") != std::string_view::npos)
        return invalid(folder_name_sentence(part));
    // A folder called rock.glb.files would be taken for the own files of rock.glb. The listing
    // also relies on this refusal to pass over such folders. Case is ignored because some file
    // systems ignore it.
    if (base::ascii_lower(part).ends_with(".files"))
        return invalid(quoted(part) + ": a name ending in .files is the folder a model's own files are kept in");
    return {};
}

std::vector<std::string_view> parts_of(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs one step past the end so that the last part is added too. The result is never empty: an
    // empty path gives one empty part and `a//b` gives `a`, an empty part and `b`, which
    // check_folder_name then refuses. The parts are views into `path` and live no longer than its
    // text.
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/') {
            parts.push_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

fs::path under(fs::path base, std::string_view rel) {
    // Appending an absolute path would replace the base; parts split at `/` cannot be absolute.
    for (auto part : parts_of(rel)) base /= std::string(part);
    return base;
}

Result<fs::path> root_dir() {
    auto home = home_data_dir();
    // Without this check the root would become a relative path, below whatever folder the server
    // runs in.
    if (home.empty()) return io("the home folder cannot be determined");
    return home / "3d-editor";
}

// This test and the three after it use lstat, so they judge the entry itself: a link to a file is
// neither a file nor a folder here, though exists_entry sees it even when its target is gone. An
// lstat that fails for whatever reason answers false.
bool is_link(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_dir(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists_entry(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// True when a folder between `root` and `target` is a link: the library's
// operations never go through one, so a link cannot carry them outside.
bool through_link(const fs::path& root, const fs::path& target) {
    // For models/props/rock.glb below the root, `models` and `models/props` are tested and
    // rock.glb is not. Folders that do not exist yet pass, as they are no links. A caller that
    // wants the last folder tested as well appends a dummy leaf.
    fs::path at = root;
    const auto rel = target.lexically_relative(root);
    std::size_t count = 0;
    for (auto it = rel.begin(); it != rel.end(); ++it) ++count;
    std::size_t i = 0;
    for (const auto& part : rel) {
        if (++i == count) break;  // the leaf itself: removing a link removes the link
        at /= part;
        if (is_link(at)) return true;
    }
    return false;
}

// For the model props/rock.glb: models/props/rock.glb, models/props/rock.glb.files and
// thumbs/models/props/rock.glb.png, each below `root`. `kind` points into the static table.
// list_library fills in only `root` and `kind`.
struct Paths {
    fs::path root;
    const AssetKind* kind = nullptr;
    fs::path asset;
    fs::path own_files;
    fs::path thumb;
};

// Checks the kind and the asset path and builds the asset's paths.
Result<Paths> asset_paths(std::string_view kind, std::string_view name) {
    Paths p;
    p.root = QV_TRY(root_dir());
    p.kind = QV_TRY(three_d_asset_kind(kind));
    // Must come before the paths are built: it is what keeps `..` and empty parts out of them.
    QV_TRY(check_asset_path(*p.kind, name));
    p.asset = under(p.root / std::string(p.kind->name), name);
    p.own_files = p.asset;
    // `+=` extends the file name itself, where `/=` would add a level below it.
    p.own_files += ".files";
    p.thumb = under(p.root / "thumbs" / std::string(p.kind->name), name);
    p.thumb += ".png";
    // The dummy `x` makes through_link test the own-files folder as well. The asset and the
    // thumbnail are tested only down to their parent folders, so a link in the asset's place gets
    // through and delete_asset can remove it.
    for (const auto& path : {p.asset, p.own_files / "x", p.thumb}) {
        if (through_link(p.root, path)) {
            const auto slash = name.rfind('/');
            return invalid(asset_name_sentence(slash == std::string_view::npos ? name : name.substr(slash + 1)));
        }
    }
    return p;
}

// The listings skip links, so a read refuses one at the leaf too.
Result<std::string> read_entry(const fs::path& path, const std::string& missing) {
    auto bytes = read_unlinked(path);
    if (bytes) return std::move(*bytes);
    // A folder standing where the file should be is reported as missing, like no entry at all;
    // failures of other kinds go out as an I/O error.
    switch (open_refusal(bytes.error())) {
        case OpenRefusal::Link:
        case OpenRefusal::Outside: {
            const std::string leaf = base::utf8_lossy(path.filename().string());
            return invalid(quoted(std::string_view(leaf)) + " is a link, and the library does not follow links");
        }
        case OpenRefusal::NotFound:
        case OpenRefusal::Folder: return not_found(missing);
        case OpenRefusal::Failed: break;
    }
    return io(bytes.error().message);
}

// Streams an upload into a temporary beside `path` and renames it there.
Result<void> put_upload(const fs::path& path, UploadBody& body, std::uint64_t cap, const std::string& over_cap,
                        const std::string& empty) {
    // The temporary is staged in the target's own folder because a rename works only within one
    // file system. That folder therefore has to exist first.
    if (auto made = base::ensure_private_dir(path.parent_path()); !made) return io(made.error().message);
    auto staged = body.stage(path.parent_path(), path.filename().string(), cap, over_cap);
    if (!staged) {
        // Only I/O errors get the library's label here; a refusal such as an upload over the cap
        // keeps its own kind and text.
        if (staged.error().kind == Kind::Io) return io(staged.error().message);
        return std::unexpected(staged.error());
    }
    // Refused before put_at, so an empty upload leaves the file already there untouched.
    if (staged->size() == 0) return invalid(empty);
    if (auto put = staged->put_at(path); !put) return io(put.error().message);
    return {};
}

Result<void> drop_thumb(const fs::path& thumb) {
    // A thumbnail that is not there is the wanted result already, so ENOENT is no error.
    if (::unlink(thumb.c_str()) != 0 && errno != ENOENT) return io(std::strerror(errno));
    return {};
}

// Names differing only in letter case get the same key; the stable sorts then leave them in the
// order they were found. move_folder compares paths by this key too.
std::string lower_key(std::string_view text) { return base::to_lower(base::utf8_lossy(text)); }

Result<std::vector<std::pair<std::string, std::uint64_t>>> scan_own_files(const fs::path& dir) {
    std::vector<std::pair<std::string, std::uint64_t>> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        // The folder is made with the first own file, so its absence means an empty list.
        if (ec == std::errc::no_such_file_or_directory) return out;
        return io(ec);
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return io(ec);
        const std::string name = base::utf8_lossy(it->path().filename().string());
        // The link test comes first because is_directory follows links. Names that read_own_file
        // would refuse are left out, so whatever is listed can also be asked for.
        if (it->is_symlink(ec) || it->is_directory(ec) || !check_own_file_name(name)) continue;
        out.emplace_back(name, it->file_size(ec));
    }
    // A failed increment turns the iterator into the end iterator, which stops the loop, so its
    // error has to be picked up here.
    if (ec) return io(ec);
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return lower_key(a.first) < lower_key(b.first); });
    return out;
}

std::uint64_t modified_ms(const fs::path& path) {
    struct stat st {};
    // A time before 1970 would wrap to a huge number in the unsigned result, so it is given as 0,
    // like a file that cannot be examined. Otherwise 12 s and 345678901 ns give 12345.
    if (::lstat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

// Walks depth first and appends to `files` and `folders` in whatever order the file system gives;
// list_library sorts afterwards. `prefix` is the path below the kind's folder, so rock.glb found
// under `props` is listed as props/rock.glb. An error in a subfolder ends the whole walk.
Result<void> list_kind_tree(const Paths& base, const fs::path& folder, const std::string& prefix, std::size_t depth,
                            nlohmann::ordered_json& files, std::vector<std::string>& folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        if (ec == std::errc::no_such_file_or_directory) return {};
        return io(ec);
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return io(ec);
        const std::string name = base::utf8_lossy(it->path().filename().string());
        const std::string rel = prefix.empty() ? name : prefix + "/" + name;
        if (it->is_symlink(ec)) continue;
        if (it->is_directory(ec)) {
            // The kind's folder has depth 0, so a folder found at depth 7 is the eighth level, the
            // deepest check_folder_path allows. It is listed and entered with depth 8, where files
            // still count but further folders are passed over.
            if (depth >= kMaxDepth || !check_folder_name(name)) continue;
            folders.push_back(rel);
            QV_TRY(list_kind_tree(base, it->path(), rel, depth + 1, files, folders));
        } else if (it->is_regular_file(ec) && check_asset_name(*base.kind, name)) {
            auto thumb = under(base.root / "thumbs" / std::string(base.kind->name), rel);
            thumb += ".png";
            auto own = it->path();
            own += ".files";
            auto own_files = scan_own_files(own);
            nlohmann::ordered_json entry;
            entry["name"] = rel;
            entry["bytes"] = static_cast<std::uint64_t>(it->file_size(ec));
            entry["modified"] = modified_ms(it->path());
            entry["thumb"] = is_file(thumb);
            // Own files that cannot be read count as 0 rather than failing the whole listing.
            entry["files"] = own_files ? own_files->size() : 0;
            files.push_back(std::move(entry));
        }
    }
    if (ec) return io(ec);
    return {};
}

// Counts every entry that is not a real folder, also links and files the listing leaves out: a
// model with two textures of its own counts as 3. delete_folder thus refuses over files the user
// may not see listed.
std::size_t count_files_within(const fs::path& folder, std::error_code& ec) {
    std::size_t count = 0;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!it->is_symlink() && it->is_directory())
            count += count_files_within(it->path(), ec);
        else
            ++count;
    }
    return count;
}

// Gives 0 for a folder without subfolders and 2 for one holding a/b. Folders with names the
// library does not allow, own-files folders among them, add no level.
std::size_t nested_folder_depth(const fs::path& folder, std::error_code& ec) {
    std::size_t deepest = 0;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->is_symlink() || !it->is_directory()) continue;
        if (!check_folder_name(it->path().filename().string())) continue;
        deepest = std::max(deepest, nested_folder_depth(it->path(), ec) + 1);
    }
    return deepest;
}

struct FolderPaths {
    fs::path root;
    const AssetKind* kind = nullptr;
    fs::path folder;
    fs::path thumbs;
};

// `link_at_end`: the folder itself may be a link (a delete removes the link).
Result<FolderPaths> folder_paths(std::string_view kind, std::string_view path, bool link_at_end = false) {
    FolderPaths p;
    p.root = QV_TRY(root_dir());
    p.kind = QV_TRY(three_d_asset_kind(kind));
    QV_TRY(check_folder_path(path));
    p.folder = under(p.root / std::string(p.kind->name), path);
    p.thumbs = under(p.root / "thumbs" / std::string(p.kind->name), path);
    // With the dummy `x` the folder itself must not be a link either. With `link_at_end` the test
    // stops at its parent, so delete_folder can meet the link and remove it.
    const auto inside = [&](const fs::path& folder) { return link_at_end ? folder : folder / "x"; };
    if (through_link(p.root, inside(p.folder)) || through_link(p.root, inside(p.thumbs))) {
        return invalid(folder_name_sentence(parts_of(path).back()));
    }
    return p;
}

std::string not_among(std::string_view name, const AssetKind& kind) {
    return "No " + std::string(name) + " among the " + std::string(kind.name);
}

std::string taken(std::string_view name, const AssetKind& kind) {
    return "There is a " + std::string(name) + " among the " + std::string(kind.name) + " already";
}

// The entry at `to` is the source itself (a letter-case rename on a file
// system that ignores case).
bool same_entry(const fs::path& from, const fs::path& to) {
    // Compares the entries on disk, not the names. An error answers false, so the callers then
    // take the target for a different entry.
    std::error_code ec;
    return fs::equivalent(from, to, ec);
}

}  // namespace

fs::path three_d_root() { return home_data_dir() / "3d-editor"; }

// Counts characters, not bytes: `é` is two bytes in UTF-8 but one towards the limit. Empty names,
// invalid UTF-8, slashes and control characters are refused, and the name checks rely on the
// refusal of the empty name before they call front() or back().
bool allowed_name_characters(std::string_view name, std::size_t max_chars) {
    if (name.empty()) return false;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < name.size();) {
        char32_t c = 0;
        const std::size_t length = base::utf8_sequence_at(name, i, c);
        if (length == 0) return false;
        if (!is_letter_or_number(c) && std::u32string_view(U" ._-()+,'&").find(c) == std::u32string_view::npos)
            return false;
        ++chars;
        i += length;
    }
    return chars <= max_chars;
}

void sort_names(std::vector<std::string>& names) {
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return lower_key(a) < lower_key(b); });
}

Result<const AssetKind*> three_d_asset_kind(std::string_view kind) {
    // The match is exact, `Models` is refused, because the name also becomes a folder on disk.
    for (const auto& k : kinds()) {
        if (k.name == kind) return &k;
    }
    return invalid(quoted(kind) + " is not a kind of asset: models, animations, textures, sounds, materials");
}

Result<void> check_folder_path(std::string_view path) {
    // An empty path yields one empty part and is refused below, so the folder of a whole kind can
    // never be named, and so neither moved nor deleted.
    const auto parts = parts_of(path);
    if (parts.size() > kMaxDepth)
        return invalid(quoted(path) + " is " + std::to_string(parts.size()) + " folders deep: folders go " +
                       std::to_string(kMaxDepth) + " deep at most");
    for (auto part : parts) QV_TRY(check_folder_name(part));
    return {};
}

Result<void> check_asset_path(const AssetKind& kind, std::string_view name) {
    const auto slash = name.rfind('/');
    if (slash == std::string_view::npos) return check_asset_name(kind, name);
    // Only the folders before the last slash count towards the depth: an asset may lie in the
    // eighth folder down.
    QV_TRY(check_folder_path(name.substr(0, slash)));
    return check_asset_name(kind, name.substr(slash + 1));
}

Result<void> check_own_file_name(std::string_view file) {
    // Slashes are refused with the other characters, so a model's own files form one flat folder.
    if (!allowed_name_characters(file, 160) || file.front() == '.' || file.find("..") != std::string_view::npos)
        return invalid(
            quoted(file) +
            " is not a name a model's file can have: letters, digits, spaces and . _ - ( ) + , ' &, at most 160");
    const std::string ext = extension_of(file);
    if (file.find('.') == std::string_view::npos ||
        std::find(kOwnFileExtensions.begin(), kOwnFileExtensions.end(), ext) == kOwnFileExtensions.end())
        return invalid(quoted(file) + ": a model's own files are ." + joined_extensions(kOwnFileExtensions) + " files");
    return {};
}

std::string three_d_content_type(std::string_view file_name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
        {"material", "application/json"},
        {"glb", "model/gltf-binary"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"webp", "image/webp"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
        {"m4a", "audio/mp4"},
        {"flac", "audio/flac"},
    }};
    if (file_name.find('.') == std::string_view::npos) return "application/octet-stream";
    const std::string ext = extension_of(file_name);
    for (const auto& [known, type] : kTypes) {
        if (known == ext) return std::string(type);
    }
    // Also the answer for extensions the library accepts but the table lacks, such as fbx, tga and
    // ktx2.
    return "application/octet-stream";
}

Result<nlohmann::ordered_json> list_library() {
    const auto root = QV_TRY(root_dir());
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& kind : kinds()) {
        Paths base;
        base.root = root;
        base.kind = &kind;
        nlohmann::ordered_json files = nlohmann::ordered_json::array();
        std::vector<std::string> folders;
        const auto kind_dir = root / std::string(kind.name);
        // A kind whose folder is a link or does not exist still gets its entry, with empty lists.
        if (!is_link(kind_dir)) QV_TRY(list_kind_tree(base, kind_dir, "", 0, files, folders));
        std::vector<nlohmann::ordered_json> sorted(files.begin(), files.end());
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            return lower_key(a["name"].template get<std::string>()) < lower_key(b["name"].template get<std::string>());
        });
        sort_names(folders);
        nlohmann::ordered_json listing;
        listing["kind"] = kind.name;
        listing["files"] = sorted;
        listing["folders"] = folders;
        out.push_back(std::move(listing));
    }
    return out;
}

Result<std::string> read_asset(std::string_view kind, std::string_view name) {
    const auto p = QV_TRY(asset_paths(kind, name));
    return read_entry(p.asset, not_among(name, *p.kind));
}

Result<std::string> read_thumb(std::string_view kind, std::string_view name) {
    const auto p = QV_TRY(asset_paths(kind, name));
    return read_entry(p.thumb, "No thumbnail is kept for " + std::string(name));
}

Result<nlohmann::ordered_json> list_own_files(std::string_view kind, std::string_view name) {
    // The asset itself is not looked for: a valid name with nothing behind it gives an empty list,
    // not an error.
    const auto p = QV_TRY(asset_paths(kind, name));
    const auto files = QV_TRY(scan_own_files(p.own_files));
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& [file, bytes] : files) {
        nlohmann::ordered_json entry;
        entry["name"] = file;
        entry["bytes"] = bytes;
        out.push_back(std::move(entry));
    }
    return out;
}

Result<std::string> read_own_file(std::string_view kind, std::string_view name, std::string_view file) {
    const auto p = QV_TRY(asset_paths(kind, name));
    QV_TRY(check_own_file_name(file));
    return read_entry(p.own_files / std::string(file),
                      std::string(name) + " has no " + std::string(file) + " of its own");
}

Result<void> put_asset(std::string_view kind, std::string_view name, UploadBody& body) {
    const auto p = QV_TRY(asset_paths(kind, name));
    QV_TRY(
        put_upload(p.asset, body, kAssetCap, std::string(name) + " is over 128 MB", std::string(name) + " is empty"));
    // The old picture shows the replaced content. It goes only after the upload is in place, so a
    // failed upload keeps both the old asset and its thumbnail. The asset's own files stay.
    return drop_thumb(p.thumb);
}

Result<void> put_asset(std::string_view kind, std::string_view name, std::string_view bytes) {
    // Wrapped as an upload body, bytes already in memory pass the same checks and staging as a
    // streamed upload.
    UploadBody body(bytes);
    return put_asset(kind, name, body);
}

Result<void> put_thumb(std::string_view kind, std::string_view name, UploadBody& body) {
    const auto p = QV_TRY(asset_paths(kind, name));
    // A thumbnail without its asset would appear in no listing, and a later asset of that name
    // would inherit it.
    if (!is_file(p.asset)) return not_found(not_among(name, *p.kind));
    if (auto made = base::ensure_private_dir(p.thumb.parent_path()); !made) return io(made.error().message);
    auto staged =
        body.stage(p.thumb.parent_path(), p.thumb.filename().string(), kThumbCap, "A thumbnail is at most 2 MB");
    if (!staged) {
        if (staged.error().kind == Kind::Io) return io(staged.error().message);
        return std::unexpected(staged.error());
    }
    static constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
    // The signature is checked on the staged bytes before they replace anything, so a refused
    // upload leaves the old thumbnail. An empty upload fails here too and needs no test of its
    // own.
    if (!staged->head().starts_with(kPng)) return invalid("A thumbnail is a PNG");
    if (auto put = staged->put_at(p.thumb); !put) return io(put.error().message);
    return {};
}

Result<void> put_thumb(std::string_view kind, std::string_view name, std::string_view bytes) {
    UploadBody body(bytes);
    return put_thumb(kind, name, body);
}

Result<void> put_own_file(std::string_view kind, std::string_view name, std::string_view file, UploadBody& body) {
    // The result is not used: the call only makes a missing home folder the first error reported,
    // ahead of a wrong kind, as in asset_paths.
    QV_TRY(root_dir());
    const auto* k = QV_TRY(three_d_asset_kind(kind));
    if (!k->own_files)
        return invalid("Only a model or a material has files of its own, not one of the " + std::string(k->name));
    const auto p = QV_TRY(asset_paths(kind, name));
    QV_TRY(check_own_file_name(file));
    if (!is_file(p.asset)) return not_found(not_among(name, *p.kind));
    QV_TRY(put_upload(p.own_files / std::string(file), body, kOwnFileCap, std::string(file) + " is over 64 MB",
                      std::string(file) + " is empty"));
    // A changed texture or buffer can change how the asset looks, so its picture is out of date.
    return drop_thumb(p.thumb);
}

Result<void> put_own_file(std::string_view kind, std::string_view name, std::string_view file, std::string_view bytes) {
    UploadBody body(bytes);
    return put_own_file(kind, name, file, body);
}

Result<void> move_asset(std::string_view kind, std::string_view from, std::string_view to) {
    const auto a = QV_TRY(asset_paths(kind, from));
    const auto b = QV_TRY(asset_paths(kind, to));
    const std::string ext = extension_of(from);
    // Extensions are compared in lower case, so rock.GLB may become rock.glb but not rock.fbx.
    if (ext != extension_of(to))
        return invalid(std::string(from) + " stays a ." + ext + " file: a name does not change what it is");
    // Tested before the shortcut for equal names, so moving a missing asset onto itself is still
    // an error.
    if (!is_file(a.asset)) return not_found(not_among(from, *a.kind));
    if (from == to) return {};
    if (exists_entry(b.asset) && !same_entry(a.asset, b.asset)) return conflict(taken(to, *a.kind));
    if (auto made = base::ensure_private_dir(b.asset.parent_path()); !made) return io(made.error().message);
    std::error_code ec;
    fs::rename(a.asset, b.asset, ec);
    if (ec) return io(ec);
    if (is_dir(a.own_files)) {
        // No other asset holds the target name at this point, so own files found there are left
        // over. They have to go because a folder cannot be renamed onto one that is not empty; if
        // the removal fails, the rename below reports it.
        if (exists_entry(b.own_files) && !same_entry(a.own_files, b.own_files)) {
            std::error_code ignored;
            fs::remove_all(b.own_files, ignored);
        }
        fs::rename(a.own_files, b.own_files, ec);
        // An asset must not be parted from its own files, so its rename is undone. If the undo
        // fails as well, that error is the one returned, since the asset then stays under its new
        // name.
        if (ec) {
            std::error_code back;
            fs::rename(b.asset, a.asset, back);
            return io(back ? back : ec);
        }
    }
    // The move has succeeded by now, so trouble with the thumbnail is only logged. The old picture
    // is removed, or the next asset given the old name would show it.
    if (is_file(a.thumb)) {
        if (auto made = base::ensure_private_dir(b.thumb.parent_path()); !made)
            ec = std::make_error_code(std::errc::io_error);
        if (!ec) fs::rename(a.thumb, b.thumb, ec);
        if (ec) {
            base::logger(kLogTarget)
                ->warn("3D assets: the thumbnail of {} did not follow it to {}: {}", from, to, ec.message());
            std::error_code ignored;
            fs::remove(a.thumb, ignored);
        }
    }
    return {};
}

Result<bool> delete_asset(std::string_view kind, std::string_view name) {
    const auto p = QV_TRY(asset_paths(kind, name));
    // False means the asset was not there, yet its thumbnail and own files are still cleared, so a
    // repeated delete can finish one that stopped halfway.
    bool removed = true;
    // unlink removes a link itself, never what it points at.
    if (::unlink(p.asset.c_str()) != 0) {
        if (errno != ENOENT) return io(std::strerror(errno));
        removed = false;
    }
    QV_TRY(drop_thumb(p.thumb));
    std::error_code ec;
    if (is_link(p.own_files)) {
        fs::remove(p.own_files, ec);
    } else {
        fs::remove_all(p.own_files, ec);
    }
    if (ec && ec != std::errc::no_such_file_or_directory) return io(ec);
    return removed;
}

Result<void> create_folder(std::string_view kind, std::string_view path) {
    const auto p = QV_TRY(folder_paths(kind, path));
    // Whatever stands at the path counts as taken, be it a file, a folder or a link.
    if (exists_entry(p.folder)) return conflict(taken(path, *p.kind));
    if (auto made = base::ensure_private_dir(p.folder); !made) return io(made.error().message);
    return {};
}

Result<void> move_folder(std::string_view kind, std::string_view from, std::string_view to) {
    const auto a = QV_TRY(folder_paths(kind, from));
    const auto b = QV_TRY(folder_paths(kind, to));
    if (!is_dir(a.folder))
        return not_found("No folder " + std::string(from) + " among the " + std::string(a.kind->name));
    if (from == to) return {};
    // The added slash lets `props` move to `props2` while `props/old` is refused. The keys ignore
    // letter case, so `Props/old` is refused too, as on some file systems it is the same folder.
    if (lower_key(to).starts_with(lower_key(from) + "/"))
        return invalid(std::string(from) + " cannot go into a folder of its own");
    if (exists_entry(b.folder) && !same_entry(a.folder, b.folder)) return conflict(taken(to, *a.kind));
    std::error_code ec;
    // The depth the deepest folder would have after the move: a folder holding x/y moved to a/b
    // gives 2 + 2 = 4, while a target of seven parts would give 9 and be refused.
    const std::size_t sum = parts_of(to).size() + nested_folder_depth(a.folder, ec);
    if (ec) return io(ec);
    if (sum > kMaxDepth)
        return invalid(std::string(from) + " holds folders: put in " + std::string(to) + " they would be " +
                       std::to_string(sum) + " deep, and folders go " + std::to_string(kMaxDepth) + " deep at most");
    if (auto made = base::ensure_private_dir(b.folder.parent_path()); !made) return io(made.error().message);
    // Takes the assets and their own files along in one step, since both lie inside the folder.
    // Only the thumbnails live in another tree and need a second rename.
    fs::rename(a.folder, b.folder, ec);
    if (ec) return io(ec);
    if (is_dir(a.thumbs)) {
        if (auto made = base::ensure_private_dir(b.thumbs.parent_path()); !made)
            ec = std::make_error_code(std::errc::io_error);
        if (!ec) fs::rename(a.thumbs, b.thumbs, ec);
        // The folder has already moved, so this is no reason to fail. The old thumbnails are
        // dropped so that they do not turn up under a new folder of the old name.
        if (ec) {
            base::logger(kLogTarget)
                ->warn("3D assets: the thumbnails of {} did not follow it to {}: {}", from, to, ec.message());
            std::error_code ignored;
            fs::remove_all(a.thumbs, ignored);
        }
    }
    return {};
}

Result<bool> delete_folder(std::string_view kind, std::string_view path) {
    const auto p = QV_TRY(folder_paths(kind, path, true));
    if (is_link(p.folder)) {
        // A link is never followed: the link alone goes.
        std::error_code ec;
        fs::remove(p.folder, ec);
        if (ec) return io(ec);
        return true;
    }
    if (!is_dir(p.folder)) return false;
    std::error_code ec;
    const std::size_t count = count_files_within(p.folder, ec);
    if (ec) return io(ec);
    // One file at whatever depth stops the delete; subfolders that hold none go along with the
    // folder.
    if (count > 0) {
        const bool one = count == 1;
        return conflict(std::string(path) + " still holds " + std::to_string(count) + (one ? " file" : " files") +
                        ": move " + (one ? "it" : "them") + " out first, or take " + (one ? "it" : "them") + " out");
    }
    fs::remove_all(p.folder, ec);
    if (ec) return io(ec);
    // Thumbnails go last, when the folder is already gone, so a failure here is logged and the
    // delete still counts as done.
    fs::remove_all(p.thumbs, ec);
    if (ec && ec != std::errc::no_such_file_or_directory)
        base::logger(kLogTarget)->warn("3D assets: the thumbnails of {} stayed: {}", path, ec.message());
    return true;
}

}  // namespace quorvane::server
