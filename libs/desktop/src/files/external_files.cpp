/*
 * Reads files outside the open project for the page, and opens files, addresses and byte buffers
 * with the user's default application. Both reads pass check_external_path first and then share
 * read_external, which enforces the size limit; they differ only in the form of the answer.
 * open_file_bytes writes its bytes into a new folder under the temporary one before it hands the
 * path to open_with_default_app.
 */
#include "quorvane/desktop/files/external_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include <glib.h>

#include "quorvane/base/base64.hpp"
#include "quorvane/base/child_process.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/desktop/files/default_app.hpp"
#include "new_file.hpp"

namespace quorvane::desktop {
namespace {

// The path's components without empty ones and "." (doubled separators and
// "./" change nothing).
std::vector<std::string_view> components(std::string_view path) {
    // The parts are views into path, which must outlive them. "/a//./b" gives a and b; ".." is
    // kept, because check_external_path looks for it.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        auto part = path.substr(start, end - start);
        if (!part.empty() && part != ".") out.push_back(part);
        start = end + 1;
    }
    return out;
}

std::string quoted(std::string_view path) { return "'" + std::string(path) + "'"; }

std::string os_error(std::string_view path, int error) {
    if (error == ENOENT) return std::string(path) + ": no such file (" + std::strerror(error) + ")";
    return std::string(path) + ": " + std::strerror(error);
}

// `folder` as a private folder of ours: made 0700 when missing; an existing
// one must be a real folder (not a link) that we own, since it may sit in a
// temporary folder other users can write to.
int private_folder(const std::string& folder) {
    // Making the folder first and looking only on EEXIST leaves no gap between a look and the
    // making. The answer is 0 or an errno value.
    if (::mkdir(folder.c_str(), 0700) == 0) return 0;
    if (errno != EEXIST) return errno;
    struct stat info {};
    // lstat reports on a link itself, so a link to a folder ends as ENOTDIR; stat would follow it.
    if (::lstat(folder.c_str(), &info) != 0) return errno;
    if (!S_ISDIR(info.st_mode)) return ENOTDIR;
    if (info.st_uid != ::geteuid()) return EACCES;
    return 0;
}

// Tells apart folders made in the same millisecond, also from different threads.
std::atomic<std::uint64_t> open_copy_counter{0};

}  // namespace

std::optional<std::string> check_external_path(std::string_view path, const std::optional<std::string>& project_root) {
    if (!path.starts_with('/'))
        return quoted(path) + " is not an absolute path — a project file opens through the workspace";
    // The system would stop reading the path at the NUL: another file.
    if (path.find('\0') != std::string_view::npos) return "a path cannot hold a NUL character";
    const auto parts = components(path);
    // This must come before the project test, which compares parts as text and would take
    // "/other/../project/x" for a file outside "/project".
    for (auto part : parts)
        if (part == "..") return quoted(path) + " walks up with '..' — name the file directly";
    if (project_root && project_root->starts_with('/')) {
        const auto root = components(*project_root);
        // Whole parts are compared, so "/work/app2/x" is not inside "/work/app", though the text
        // begins alike; the root itself counts as inside. The size test keeps std::equal from
        // reading past the end of a shorter path.
        if (root.size() <= parts.size() && std::equal(root.begin(), root.end(), parts.begin()))
            return quoted(path) + " is inside the project — it opens through the workspace, not as an external file";
    }
    return std::nullopt;
}

Result<Bytes> read_external(std::string_view path) {
    const std::string name(path);
    struct stat info {};
    if (::stat(name.c_str(), &info) != 0) return fail(Error::Kind::Other, os_error(path, errno));
    // Folders, pipes and devices stop here; reading a pipe could wait without end.
    if (!S_ISREG(info.st_mode)) return fail(Error::Kind::Other, quoted(path) + " is not a file");
    // Read whole on the window's thread and sent whole to the page: a file
    // far larger than one the page can show would freeze and fill both.
    const auto too_large = [&](std::uint64_t size) {
        // Sizes are cut to whole decimal megabytes: 12,900,000 bytes reads as 12 MB.
        return fail(Error::Kind::Other, quoted(path) + " is " + std::to_string(size / 1'000'000) +
                                            " MB; a file outside the project opens up to " +
                                            std::to_string(kMaxExternalFileBytes / 1'000'000) + " MB");
    };
    if (static_cast<std::uint64_t>(info.st_size) > kMaxExternalFileBytes)
        return too_large(static_cast<std::uint64_t>(info.st_size));
    base::Fd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(Error::Kind::Other, os_error(path, errno));
    Bytes bytes;
    // The size from stat only sets the reserve; the loop goes on until read gives 0, so a file
    // that has changed since is still read to its end.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::Kind::Other, os_error(path, errno));
        }
        // A file that grows while it is read stops at the limit all the same.
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxExternalFileBytes)
            return too_large(bytes.size() + static_cast<std::size_t>(n));
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

CommandOutcome read_external_file(const std::string& path, const std::optional<std::string>& project_root) {
    if (auto refused = check_external_path(path, project_root)) return fail(Error::Kind::Other, std::move(*refused));
    auto bytes = QV_TRY(read_external(path));
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // JSON text must be UTF-8, so other content is left out and marked binary. The size counts the
    // bytes read in both cases.
    const bool utf8 = base::is_valid_utf8(text);
    Json file;
    file["content"] = utf8 ? std::string(text) : std::string();
    file["path"] = path;
    file["binary"] = !utf8;
    file["size"] = static_cast<std::uint64_t>(bytes.size());
    return json_answer(std::move(file));
}

CommandOutcome read_external_bytes(const std::string& path, const std::optional<std::string>& project_root) {
    if (auto refused = check_external_path(path, project_root)) return fail(Error::Kind::Other, std::move(*refused));
    return bytes_answer(QV_TRY(read_external(path)));
}

// Keeps only what follows the last slash or backslash, then drops colons: "docs/a:b.txt" gives
// "ab.txt". Unlike clean_download_name, it leaves leading dots alone.
std::string open_copy_name(std::string_view name) {
    const auto cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    std::string kept;
    for (char c : name)
        if (c != '\0' && c != ':') kept += c;
    std::string trimmed(base::trim_unicode_whitespace(kept));
    // Without this, "docs/" would leave an empty name and ".." would name the folder above.
    if (trimmed.empty() || trimmed == "." || trimmed == "..") return "file";
    return trimmed;
}

CommandOutcome open_file_bytes(const std::string& name, const std::string& base64) {
    auto bytes = base::base64_decode_strict(base64);
    if (!bytes) return fail(Error::Kind::Other, "not base64: " + bytes.error().message);
    const std::string file_name = open_copy_name(name);
    const auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const std::uint64_t counter = open_copy_counter.fetch_add(1);
    const std::string base_folder = std::string(g_get_tmp_dir()) + "/quorvane-open";
    // Each call gets a folder of its own, such as "12345-3" for time 12345 and counter 3, so the
    // copy can keep the document's name without a clash.
    const std::string folder = base_folder + "/" + std::to_string(now < 0 ? 0 : now) + "-" + std::to_string(counter);
    // The temporary folder itself may be missing (a TMPDIR not made yet):
    // its missing levels are made too.
    std::error_code made;
    std::filesystem::create_directories(g_get_tmp_dir(), made);
    if (made) return fail(Error::Kind::Other, "cannot make " + folder + ": " + made.message());
    // mkdir makes one level at a time, so the shared folder comes before the one inside it, and
    // each is checked.
    for (const std::string& level : {base_folder, folder}) {
        if (int error = private_folder(level); error != 0)
            return fail(Error::Kind::Other, "cannot make " + folder + ": " + std::strerror(error));
    }
    const std::string path = folder + "/" + file_name;
    // Mode 0600 sets no execute bit, so of the tests for a program only the .desktop ending can
    // stop this copy from being opened.
    if (int error = write_new_file(path, *bytes, 0600, O_NOFOLLOW); error != 0)
        return fail(Error::Kind::Other, "cannot write " + path + ": " + std::strerror(error));
    if (auto refused = open_with_default_app(path)) return fail(Error::Kind::Other, std::move(*refused));
    return json_answer(Json(base::utf8_lossy(path)));
}

CommandOutcome open_external(const std::string& target) {
    // An empty result means the target was handed over, and the page gets null; a reason becomes
    // the failure's text.
    if (auto refused = open_with_default_app(target)) return fail(Error::Kind::Other, std::move(*refused));
    return json_answer(Json(nullptr));
}

}  // namespace quorvane::desktop
