/*
 * Writes recordings that arrive chunk by chunk into the video/media folder of a registered
 * project. open() checks the project, makes the folders and creates a temporary file; append()
 * adds chunks; close() and close_all() hand the entry to finish(), which renames the temporary
 * file to its final name or deletes it. Entries live in open_ under their id, guarded by mutex_.
 * Each holds descriptors for both its file and its folder, so the later steps reach the same
 * folder even if its path has changed.
 */
#include "quorvane/desktop/recorder/web_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <system_error>

#include <unicode/uchar.h>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/registry/project_registry.hpp"
#include "quorvane/desktop/commands/native_call.hpp"

namespace quorvane::desktop::screen_recorder::web {

namespace fs = std::filesystem;

// Shared by all WebFiles objects of the process, so two of them do not hand out the same id.
// Counting starts at 1, which leaves 0 unused.
std::atomic<std::uint64_t> NEXT_RECORDING_ID{1};

namespace {

constexpr std::size_t kStemChars = 120;

// "clip.webm" is written as ".clip.webm.recording". It lies in the same folder as the final file,
// so finish() needs just a rename and no copy.
std::string temp_name(const std::string& file_name) { return "." + file_name + ".recording"; }

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Letters and numbers of any script stay. A slash does not, so a stem cannot lead into another
// folder: "a/b:c" becomes "a_b_c".
bool kept_in_stem(char32_t c) {
    if (c == U' ' || c == U'-' || c == U'.' || c == U'_') return true;
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Expects a code point decoded from valid UTF-8. U+00E9 takes the second branch: 0xC0 | 3 and 0x80
// | 0x29 give the bytes C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool entry_exists(const fs::path& path) {
    struct stat st {};
    // lstat does not follow links, so a link whose target is gone still counts as an entry and its
    // name as taken.
    return ::lstat(path.c_str(), &st) == 0;
}

bool entry_exists_at(int folder, const std::string& name) {
    struct stat st {};
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// The id of "x-recording": ASCII digits with one optional leading "+", no
// overflow.
std::optional<std::uint64_t> recording_id(std::optional<std::string_view> header) {
    if (!header) return std::nullopt;
    std::string_view digits = *header;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t id = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, because a wrapped value could match another recording.
        // After 1844674407370955161 a digit 5 still fits and gives the largest 64-bit value, while
        // a 6 is refused.
        if (id > (UINT64_MAX - digit) / 10) return std::nullopt;
        id = id * 10 + digit;
    }
    return id;
}

// Compares whole path components, so /p/app2 does not lie inside /p/app, while a path equal to the
// root does. It looks at the text alone; both paths must already be real paths.
bool lies_inside(const fs::path& path, const fs::path& root) {
    auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return r == root.end();
}

// Where a held folder really lies, as its handle says it.
std::optional<fs::path> real_path_of_fd(int fd) {
    char real[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), real, sizeof real);
    // readlink adds no terminator and cuts a long path silently, so a completely filled buffer is
    // treated as a failure.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof real)) return std::nullopt;
    return fs::path(std::string(real, static_cast<std::size_t>(n)));
}

struct MediaFolder {
    base::Fd fd;
    fs::path path;  // its real path
};

// <root>/video/media, made level by level below the project root's handle:
// each level is made and opened by its name in the one above, never through
// a link, so a folder swapped for a link between two steps (or between two
// recordings) is refused instead of followed. The recording is then created
// and named below the media folder's own handle.
Result<MediaFolder> media_folder_of(const fs::path& root) {
    // Only here may a link be followed. The real path is then read from the open descriptor, so
    // path and descriptor speak of the same folder.
    base::Fd at(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto real_root = at ? real_path_of_fd(at.get()) : std::nullopt;
    if (!real_root) return fail(Error::Kind::Other, root.string() + " is not an open project's folder");
    fs::path folder = *real_root;
    for (const char* part : {"video", "media"}) {
        // EEXIST is no failure: whether the existing entry is a real folder is settled by the
        // openat below.
        if (::mkdirat(at.get(), part, 0777) != 0 && errno != EEXIST)
            return fail(Error::Kind::Other, "video/media could not be made in the project: " + errno_text(errno));
        base::Fd next(::openat(at.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // Saved at once, as the fstatat call below may overwrite errno.
            const int error = errno;
            struct stat st {};
            if (::fstatat(at.get(), part, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
                std::error_code ec;
                const fs::path leads = fs::canonical(folder / part, ec);
                // This choice affects the message alone; a link is refused whether it leads inside
                // the project or out of it.
                if (ec || !lies_inside(leads, *real_root))
                    return fail(Error::Kind::Other, "video/media leads outside the project: " +
                                                        base::utf8_lossy((ec ? folder / part : leads).string()));
                return fail(Error::Kind::Other, "video/media could not be made in the project: " + std::string(part) +
                                                    " is a link, not a folder");
            }
            return fail(Error::Kind::Other, "video/media could not be made in the project: " + errno_text(error));
        }
        // The next round works below this level: first "video" under the root, then "media" under
        // "video".
        at = std::move(next);
        folder /= part;
    }
    return MediaFolder{std::move(at), std::move(folder)};
}

std::optional<fs::path> real_path_of(const fs::path& path) {
    std::error_code ec;
    fs::path real = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return real;
}

}  // namespace

// No home folder, an unreadable registry or one that does not parse all give an empty list, and
// with that open() refuses every project root.
std::vector<fs::path> registry_project_folders() {
    std::vector<fs::path> folders;
    // Read where it is; nothing is made when it is not there.
    const auto home = home_dir();
    if (!home) return folders;
    const fs::path registry = *home / ".quorvane" / "projects.json";
    // Only read: a damaged file is the server's to set aside.
    auto text = base::read_file(registry);
    if (!text) return folders;
    auto entries = core::parse_project_registry_text(*text);
    if (!entries) return folders;
    for (const auto& entry : *entries) folders.emplace_back(entry.path);
    return folders;
}

void WebFiles::set_project_folders(ProjectFolders source) {
    std::lock_guard lock(mutex_);
    project_folders_ = std::move(source);
}

std::vector<fs::path> WebFiles::project_folders() {
    ProjectFolders source;
    {
        std::lock_guard lock(mutex_);
        // Copied so that the call runs without the lock. The source may wait on the network for
        // seconds, and append() and close() need the same mutex.
        source = project_folders_;
    }
    if (source) {
        if (auto folders = source()) return std::move(*folders);
    }
    return registry_project_folders();
}

// Turns a free-form name into a file name stem: cut to length, replace unsuitable characters, then
// trim. "..my/clip " becomes "..my_clip ", loses its space and its dots, and ends as "my_clip".
std::string recording_file_stem(std::string_view name) {
    const std::string_view head = base::truncate_chars(name, kStemChars);
    std::string mapped;
    for (std::size_t i = 0; i < head.size();) {
        char32_t c = 0;
        const std::size_t length = base::utf8_sequence_at(head, i, c);
        if (length == 0) {  // not UTF-8: never part of a name
            mapped += '_';
            ++i;
            continue;
        }
        if (kept_in_stem(c))
            append_utf8(mapped, c);
        else
            mapped += '_';
        i += length;
    }
    // Tabs, line breaks and other special spaces have become '_' by now, so the trims meet plain
    // spaces only.
    std::string_view stem = base::trim_unicode_whitespace(mapped);
    while (stem.starts_with('.')) stem.remove_prefix(1);
    // Trimmed again because removing dots can uncover a space, as in ". clip".
    stem = base::trim_unicode_whitespace(stem);
    // An empty name, or one made of dots alone, ends up here with nothing left.
    return stem.empty() ? std::string("Recording") : std::string(stem);
}

// A recording in progress exists under its temporary name only, so that name counts too and keeps
// the final one reserved.
bool recording_name_taken(int folder, const std::string& candidate) {
    return entry_exists_at(folder, candidate) || entry_exists_at(folder, temp_name(candidate));
}

// With "clip.webm" and "clip-2.webm" taken the answer is "clip-3.webm". The name is free only at
// the moment of the check, so the caller must still create the file exclusively.
std::string unique_recording_name(int folder, const std::string& stem, const std::string& kind) {
    std::string candidate = stem + "." + kind;
    for (std::uint64_t n = 2; recording_name_taken(folder, candidate); ++n)
        candidate = stem + "-" + std::to_string(n) + "." + kind;
    return candidate;
}

// Same rule as the descriptor form, but the folder is looked up by its path at each check.
bool recording_name_taken(const fs::path& folder, const std::string& candidate) {
    return entry_exists(folder / candidate) || entry_exists(folder / temp_name(candidate));
}

std::string unique_recording_name(const fs::path& folder, const std::string& stem, const std::string& kind) {
    std::string candidate = stem + "." + kind;
    for (std::uint64_t n = 2; recording_name_taken(folder, candidate); ++n)
        candidate = stem + "-" + std::to_string(n) + "." + kind;
    return candidate;
}

// Does not call close_all(); the owner has to do so beforehand if open recordings are to get their
// final names.
WebFiles::~WebFiles() = default;

Result<RecordingOpened> WebFiles::open(const std::string& project_root, const std::string& name,
                                       const std::string& kind) {
    // The kind becomes the file extension without passing through recording_file_stem(), so only
    // these two fixed values are let in.
    if (kind != "webm" && kind != "mp4")
        return fail(Error::Kind::Other, "a recording is kept as mp4 or webm, not " + kind);
    const fs::path root(project_root);
    std::error_code ec;
    if (!root.is_absolute() || !fs::is_directory(root, ec))
        return fail(Error::Kind::Other, project_root + " is not an open project's folder");
    // Only the folder of a project the server has registered, by real path:
    // nothing is made above or beside one.
    const auto real_root = real_path_of(root);
    const auto registered = project_folders();
    // Both sides are compared after links are resolved. A registered folder that no longer exists
    // resolves to nullopt and cannot match, since real_root must hold a value first.
    const bool known = real_root && std::any_of(registered.begin(), registered.end(), [&](const fs::path& folder) {
                           return real_path_of(folder) == real_root;
                       });
    if (!known) return fail(Error::Kind::Other, project_root + " is not an open project's folder");
    MediaFolder media = QV_TRY(media_folder_of(root));
    const fs::path& folder = media.path;

    // Created exclusively below the folder's handle: a name another writer
    // took between the check and the creation is tried again with the next
    // number, never shared.
    const std::string stem = recording_file_stem(name);
    for (;;) {
        const std::string file_name = unique_recording_name(media.fd.get(), stem, kind);
        const std::string temp = temp_name(file_name);
        const int fd =
            ::openat(media.fd.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            // The next round finds the temporary file that got in the way and moves on to another
            // number.
            if (errno == EEXIST) continue;
            return fail(Error::Kind::Other, "the recording could not be begun in video/media: " + errno_text(errno));
        }
        const std::uint64_t id = NEXT_RECORDING_ID.fetch_add(1);
        // The folder descriptor is given away only here, on the way out of the loop, because each
        // retry still needs it.
        WebRecording recording{folder / temp, folder / file_name, base::Fd(fd), 0, std::move(media.fd)};
        {
            std::lock_guard lock(mutex_);
            open_.emplace(id, std::move(recording));
        }
        // This path is the intended one. finish() may have to pick another number, so the name
        // that counts is the one close() answers.
        return RecordingOpened{id, folder / file_name};
    }
}

Result<std::uint64_t> WebFiles::append(const CallHeaders& headers, const CallPayload& body) {
    const auto id = recording_id(headers.get("x-recording"));
    if (!id) return fail(Error::Kind::Other, "recorder_file_append needs the x-recording header");
    const Bytes* chunk = body.bytes();
    if (chunk == nullptr)
        return fail(Error::Kind::Other, "recorder_file_append takes a raw body (a Uint8Array), not JSON");
    // Held through the whole write: close() cannot take the entry away while the reference is in
    // use, and chunks sent at the same time do not mix.
    std::lock_guard lock(mutex_);
    const auto it = open_.find(*id);
    if (it == open_.end()) return fail(Error::Kind::Other, "that recording is not open");
    WebRecording& recording = it->second;
    std::size_t done = 0;
    // write may take less than it was given. If 40960 of 65536 bytes go through, the next round
    // starts at offset 40960 with 24576 left.
    while (done < chunk->size()) {
        const ssize_t n = ::write(recording.file.get(), chunk->data() + done, chunk->size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(Error::Kind::Other, "the recording could not be written: " + errno_text(errno));
        // Zero bytes written would repeat this loop without progress, so it is reported as an I/O
        // error.
        if (n == 0) return fail(Error::Kind::Other, "the recording could not be written: " + errno_text(EIO));
        done += static_cast<std::size_t>(n);
    }
    recording.bytes += chunk->size();
    return recording.bytes;
}

Result<RecordingClosed> WebFiles::close(std::uint64_t id, bool keep) {
    std::optional<WebRecording> recording;
    {
        std::lock_guard lock(mutex_);
        const auto it = open_.find(id);
        if (it == open_.end()) return fail(Error::Kind::Other, "that recording is not open");
        // Moved out under the lock and finished after it, so renaming does not hold up other
        // recordings. A second close for the same id finds nothing and fails.
        recording.emplace(std::move(it->second));
        open_.erase(it);
    }
    return finish(std::move(*recording), keep);
}

// Takes the recording by value, so this call owns its descriptors and must not run under mutex_
// for an entry still in the map.
Result<RecordingClosed> WebFiles::finish(WebRecording recording, bool keep) {
    // The file is closed before it gets its final name, so nothing here writes to it any more once
    // it is visible under that name.
    recording.file.reset();
    const int folder = recording.folder.get();
    const std::string temp = recording.temp_path.filename().string();
    if (keep && recording.bytes > 0) {
        // Never over another file: one that took the final name meanwhile
        // sends the recording on to the next free number. Named below the
        // folder it was begun in, wherever that folder's name leads now.
        fs::path target = recording.final_path;
        for (;;) {
            // RENAME_NOREPLACE makes check and rename one step: an existing target gives EEXIST
            // instead of being overwritten.
            if (::renameat2(folder, temp.c_str(), folder, target.filename().c_str(), RENAME_NOREPLACE) == 0)
                return RecordingClosed{target, recording.bytes};
            if (errno != EEXIST)
                return fail(Error::Kind::Other, "the recording could not be given its name: " + errno_text(errno));
            const std::string kind = target.extension().string().substr(1);
            // Built from the first final name, not from the last attempt, so suffixes do not pile
            // up across rounds: clip.webm goes on to clip-2.webm, then clip-3.webm. One begun as
            // clip-2.webm goes on to clip-2-2.webm.
            const std::string stem = recording.final_path.stem().string();
            std::string candidate = stem + "." + kind;
            for (std::uint64_t n = 2; entry_exists_at(folder, candidate); ++n)
                candidate = stem + "-" + std::to_string(n) + "." + kind;
            target = target.parent_path() / candidate;
        }
    }
    ::unlinkat(folder, temp.c_str(), 0);
    // Reached by a discarded recording and by a kept one without any bytes. The temporary file has
    // been unlinked, and the caller gets a failure whose text tells the two apart.
    return fail(Error::Kind::Other, std::string(keep ? "nothing was recorded" : "thrown away"));
}

void WebFiles::close_all() {
    std::map<std::uint64_t, WebRecording> all;
    {
        std::lock_guard lock(mutex_);
        // Emptying the map in one step under the lock means a close() that runs at the same time
        // cannot finish the same recording twice.
        all.swap(open_);
    }
    // Recordings with content are kept, empty ones are deleted, and a failure of one does not stop
    // the rest.
    for (auto& [id, recording] : all) (void)finish(std::move(recording), true);
}

}  // namespace quorvane::desktop::screen_recorder::web
