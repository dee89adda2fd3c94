// Where media projects live, how a new project's id is made, the id and
// asset name rules, and the one way into an existing project.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quorvane/base/text.hpp"
#include "quorvane/server/common/user_folders.hpp"
#include "media_editor/store_internal.hpp"
#include "quorvane/server/media_editor/store.hpp"

namespace quorvane::server {

namespace fs = std::filesystem;

Error project_db_error(const Error& error) { return media_io("project db: " + error.message); }

Result<fs::path> media_projects_root() { return home_data_dir() / "mediaeditor" / "projects"; }

// Joins a slug of the name to the time in base 36: "My Café 2" at 1296 ms gives "my-caf-2-100".
// The slug starts with a letter or digit and has at most 40 characters, and the time at most 13,
// so the result passes check_project_id. The same name in the same millisecond gives the same id.
std::string new_media_project_id(std::string_view name, std::int64_t ms) {
    const std::string lower = base::to_lower(base::trim_unicode_whitespace(name));
    std::string slug;
    for (std::size_t i = 0; i < lower.size() && slug.size() < 40;) {
        const unsigned char c = static_cast<unsigned char>(lower[i]);
        if (c < 0x80 && std::isalnum(c)) {
            slug.push_back(static_cast<char>(c));
        } else if (!slug.empty() && slug.back() != '-') {
            slug.push_back('-');
        }
        // One hyphen per character, not per byte.
        char32_t ignored = 0;
        // The minimum of 1 keeps the loop moving even if no valid sequence is found at i.
        i += std::max<std::size_t>(1, base::utf8_sequence_at(lower, i, ignored));
    }
    while (!slug.empty() && slug.back() == '-') slug.pop_back();

    static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string time;
    for (auto left = static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0)); left > 0; left /= 36)
        time.insert(time.begin(), kDigits[left % 36]);
    // The loop above adds no digit for 0, which also stands in for negative times.
    if (time.empty()) time = "0";
    return (slug.empty() ? std::string("project") : slug) + "-" + time;
}

// Returns the complaint, so an empty result means the id is good. With no dot or slash let
// through, an id is always a single folder name below the projects root.
std::optional<std::string> check_project_id(std::string_view id) {
    if (id.empty() || id.size() > 80) return std::string("project id must be 1-80 characters");
    for (char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return std::string("project id may hold only a-z, 0-9 and '-'");
    }
    if (id.front() == '-') return std::string("project id may hold only a-z, 0-9 and '-'");
    return std::nullopt;
}

// Capitals are refused, so one content has one file name and compares equal to a lowercase digest.
Status check_asset_hash(std::string_view hash) {
    bool ok = hash.size() == 64;
    for (char c : hash) ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    if (!ok) return std::unexpected(media_bad(std::string(kAssetHashSentence)));
    return {};
}

// Only builds the path; whether the folder exists is for existing_project_dir to find out.
Result<fs::path> media_project_dir(std::string_view id) {
    if (auto broken = check_project_id(id)) return std::unexpected(media_bad(*broken));
    return QV_TRY(media_projects_root()) / std::string(id);
}

namespace {

// A project folder must stay inside the projects root once links are
// resolved: a folder that is a link to elsewhere is no project of ours.
bool stays_in_root(const fs::path& folder) {
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    if (ec) return false;
    // The root is resolved too, so a data folder that is itself reached through a link still
    // matches.
    const fs::path root = fs::canonical(folder.parent_path(), ec);
    if (ec) return false;
    return real.parent_path() == root;
}

}  // namespace

bool is_plain_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

Error file_error(const std::string& what, const std::error_code& ec) { return media_io(what + ": " + ec.message()); }

// O_EXCL leaves an existing file's contents and rights alone, and EEXIST counts as success, so two
// openers racing to create it both go on.
Status create_private_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::close(fd);
        return ok();
    }
    if (errno == EEXIST) return ok();
    return fail(Error::Kind::Io, "cannot create " + path.filename().string() + ": " + std::strerror(errno));
}

// Works up to the nearest existing folder, then creates downwards with owner-only rights; folders
// already there keep theirs. EEXIST is accepted because another request may create the same folder
// in between.
Status create_private_dirs(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    if (dir.has_parent_path() && dir.parent_path() != dir) QV_TRY(create_private_dirs(dir.parent_path()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(file_error("cannot create the folder " + dir.filename().string(),
                                          std::error_code(errno, std::generic_category())));
    return {};
}

Result<fs::path> existing_project_dir(std::string_view id) {
    fs::path folder = QV_TRY(media_project_dir(id));
    // The presence of project.db is what makes a folder a project; a folder leading outside the
    // root gets the same answer as a missing one.
    if (!is_plain_file(folder / "project.db") || !stays_in_root(folder))
        return std::unexpected(media_not_found("No project " + std::string(id)));
    return folder;
}

Result<OpenProject> open_media_project(std::string_view id) {
    fs::path folder = QV_TRY(existing_project_dir(id));
    auto db = QV_TRY(media_project_open_db(folder));
    return OpenProject{folder, std::move(db)};
}

}  // namespace quorvane::server
