/*
 * Keeps animation clips, .fbx and .glb files, in one folder under the 3D library root, and lists,
 * reads, stores and deletes them by name. Reading, storing and deleting all get their path from
 * clip_file, which checks the name and refuses a linked folder first; the listing makes both
 * checks itself. Nothing is cached between calls, so the folder on disk is the only state.
 */
#include "quorvane/server/three_d/shelf.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/common/contained_file.hpp"
#include "quorvane/server/three_d/library.hpp"

namespace quorvane::server {

namespace fs = std::filesystem;

namespace {

using Kind = Error::Kind;

std::unexpected<Error> invalid(std::string message) {
    return std::unexpected(Error{Kind::InvalidInput, std::move(message)});
}
std::unexpected<Error> io(std::string message) {
    return fail(Error(Kind::Io, std::move(message)).labelled(kShelfLabel));
}

fs::path shelf_dir() { return three_d_root() / "animations"; }

// The shelf folder must be a real folder: a link there would carry reads
// and writes outside the library.
Result<void> refuse_linked_shelf(std::string_view name) {
    // lstat looks at the folder entry itself, where stat would follow the link and hide it. A
    // failing lstat, as when the folder does not exist yet, passes, so a first upload can still
    // create it.
    struct stat st {};
    if (::lstat(shelf_dir().c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return invalid("\"" + std::string(name) +
                       "\" is not a name the shelf keeps: letters, digits, spaces and . _ - ( ) + , ' &, at most 120");
    return {};
}

// The name is checked before it is joined, so a refused name never becomes part of a path.
Result<fs::path> clip_file(std::string_view name) {
    QV_TRY(check_shelf_name(name));
    QV_TRY(refuse_linked_shelf(name));
    return shelf_dir() / std::string(name);
}

}  // namespace

Result<void> check_shelf_name(std::string_view name) {
    if (!allowed_name_characters(name, 120) || name.front() == '.' || name.find("..") != std::string_view::npos)
        return invalid("\"" + std::string(name) +
                       "\" is not a name the shelf keeps: letters, digits, spaces and . _ - ( ) + , ' &, at most 120");
    // Only the text after the last dot counts, in lower case: "Walk.v2.FBX" gives "fbx" and
    // passes, "walk.fbx.txt" gives "txt" and fails, and a name without a dot gives an empty
    // extension and fails.
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string_view::npos ? std::string() : base::ascii_lower(name.substr(dot + 1));
    if (ext != "fbx" && ext != "glb")
        return invalid("\"" + std::string(name) + "\": the shelf keeps .fbx and .glb files");
    return {};
}

Result<nlohmann::ordered_json> list_shelf() {
    std::vector<std::pair<std::string, std::uint64_t>> clips;
    std::error_code ec;
    struct stat st {};
    // A linked folder lists as empty here, while the calls that go through clip_file answer
    // InvalidInput.
    if (::lstat(shelf_dir().c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return nlohmann::ordered_json::array();
    fs::directory_iterator it(shelf_dir(), ec);
    // A folder that does not exist is an empty shelf: ec stays set, the loop is skipped and the
    // array comes back empty.
    if (ec && ec != std::errc::no_such_file_or_directory) return io(ec.message());
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = base::utf8_lossy(it->path().filename().string());
        // is_regular_file follows links, so is_symlink has to be asked separately. Names the shelf
        // would refuse are left out.
        if (!check_shelf_name(name) || it->is_symlink() || !it->is_regular_file()) continue;
        clips.emplace_back(name, it->file_size());
    }
    if (ec && ec != std::errc::no_such_file_or_directory) return io(ec.message());
    // "Walk.fbx" and "walk.fbx" compare equal and keep the order the directory gave them.
    std::stable_sort(clips.begin(), clips.end(),
                     [](const auto& a, const auto& b) { return base::to_lower(a.first) < base::to_lower(b.first); });
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& [name, bytes] : clips) out.push_back({{"name", name}, {"bytes", bytes}});
    return out;
}

Result<std::string> read_shelf_file(std::string_view name) {
    const auto path = QV_TRY(clip_file(name));
    // The listing skips links, so a read refuses one too.
    auto bytes = read_unlinked(path);
    if (bytes) return std::move(*bytes);
    switch (open_refusal(bytes.error())) {
        case OpenRefusal::Link:
        case OpenRefusal::Outside:
            return invalid("\"" + std::string(name) + "\" is a link, and the shelf does not follow links");
        case OpenRefusal::NotFound:
        case OpenRefusal::Folder:
            return std::unexpected(Error{Kind::NotFound, "No " + std::string(name) + " on the shelf"});
        case OpenRefusal::Failed: break;
    }
    return io(bytes.error().message);
}

Result<bool> delete_shelf_file(std::string_view name) {
    const auto path = QV_TRY(clip_file(name));
    // unlink removes a link itself, never its target. False means there was nothing to delete,
    // which is not an error.
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    return io(std::strerror(errno));
}

Result<void> put_shelf_file(std::string_view name, UploadBody& body) {
    const auto path = QV_TRY(clip_file(name));
    if (auto made = base::ensure_private_dir(shelf_dir()); !made) return io(made.error().message);
    auto staged = body.stage(shelf_dir(), path.filename().string(), kAssetCap, std::string(name) + " is over 128 MB");
    if (!staged) {
        // Only Io errors are rebuilt with the shelf label; other kinds go up with their own kind
        // and message.
        if (staged.error().kind == Kind::Io) return io(staged.error().message);
        return std::unexpected(staged.error());
    }
    // Emptiness is settled before put_at gets the final path.
    if (staged->size() == 0) return invalid(std::string(name) + " is empty");
    if (auto put = staged->put_at(path); !put) return io(put.error().message);
    return {};
}

Result<void> put_shelf_file(std::string_view name, std::string_view bytes) {
    UploadBody body(bytes);
    return put_shelf_file(name, body);
}

}  // namespace quorvane::server
