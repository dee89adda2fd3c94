/*
 * Saves bytes sent as base64 into the downloads folder or the media images folder, under a cleaned
 * name that no other file has yet. Both saves go through save_named_file, which refuses bad input
 * before it writes and answers with the path really used. reserve_download instead creates an
 * empty file to hold a name.
 */
#include "quorvane/desktop/files/downloads.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <glib.h>

#include "quorvane/base/base64.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/base/text.hpp"
#include "new_file.hpp"

namespace quorvane::desktop {
namespace {

namespace stdfs = std::filesystem;

bool is_folder(const stdfs::path& path) {
    std::error_code error;
    return !path.empty() && stdfs::is_directory(path, error);
}

// Writes `bytes` to folder/name, or to folder/stem-N.ext for the first N from
// 2 whose name is free; exclusive creation never writes over a file.
Result<stdfs::path> write_under_free_name(const stdfs::path& folder, const std::string& name, const Bytes& bytes) {
    // The number goes before the last dot only: a taken "a.tar.gz" becomes "a.tar-2.gz", a taken
    // "notes" becomes "notes-2".
    const auto dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    stdfs::path path = folder / name;
    for (std::uint64_t n = 2;; ++n) {
        const int error = write_new_file(path.string(), bytes, 0644);
        if (error == 0) return path;
        // Only a taken name leads to another try; a full disk or a missing permission ends the
        // loop at once.
        if (error != EEXIST) return fail(Error::Kind::Other, std::strerror(error));
        path = folder / (stem + "-" + std::to_string(n) + extension);
    }
}

}  // namespace

// The first existing folder wins: the environment's, then GLib's, then Downloads in the home
// folder. The home folder itself is the last resort and is returned untested.
Result<stdfs::path> downloads_folder() {
    if (const char* env = std::getenv("XDG_DOWNLOAD_DIR"); env != nullptr && is_folder(env)) return stdfs::path(env);
    if (const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
        special != nullptr && is_folder(special))
        return stdfs::path(special);
    auto home = home_dir();
    if (!home) return fail(Error::Kind::Other, "no home directory");
    if (is_folder(*home / "Downloads")) return *home / "Downloads";
    return *home;
}

std::string clean_download_name(std::string_view filename) {
    std::string name(filename);
    for (char& c : name)
        if (c == '/' || c == '\\' || c == ':') c = '_';
    // Blanks go before dots, so " .x" loses its dot too. "../a:b.txt" becomes ".._a_b.txt" and
    // then "_a_b.txt"; "..." becomes empty, which the callers handle.
    std::string_view trimmed = base::trim_unicode_whitespace(name);
    while (trimmed.starts_with('.')) trimmed.remove_prefix(1);
    return std::string(trimmed);
}

CommandOutcome save_named_file(const stdfs::path& folder, std::string_view filename, std::string_view bytes_b64) {
    // The system would stop the name at the NUL and write another file than
    // the answer names. Line breaks are a name's own characters and stay.
    if (filename.find('\0') != std::string_view::npos)
        return fail(Error::Kind::Other, "a file name cannot hold a NUL character");
    const std::string name = clean_download_name(filename);
    if (name.empty()) return fail(Error::Kind::Other, "empty filename");
    auto bytes = base::base64_decode_strict(bytes_b64);
    if (!bytes) return fail(Error::Kind::Other, "bad base64: " + bytes.error().message);
    auto path = QV_TRY(write_under_free_name(folder, name, *bytes));
    // The path may hold bytes that are not UTF-8, which JSON text cannot carry, so only the answer
    // is converted; the file keeps its real name.
    return json_answer(Json(base::utf8_lossy(path.string())));
}

Result<stdfs::path> reserve_download(std::string_view filename) {
    // Unlike save_named_file, this cuts the name at a NUL and falls back to "download" instead of
    // failing.
    std::string name = clean_download_name(filename.substr(0, filename.find('\0')));
    if (name.empty()) name = "download";
    auto folder = QV_TRY(downloads_folder());
    // The empty file keeps the name taken, so a following save of "a.png" to the same folder gets
    // "a-2.png".
    return write_under_free_name(folder, name, {});
}

CommandOutcome save_to_downloads(std::string_view filename, std::string_view bytes_b64) {
    auto folder = QV_TRY(downloads_folder());
    return save_named_file(folder, filename, bytes_b64);
}

CommandOutcome save_to_media_images(std::string_view filename, std::string_view bytes_b64) {
    auto home = home_dir();
    if (!home) return fail(Error::Kind::Other, "no home directory");
    const stdfs::path folder = *home / ".quorvane" / "media" / "images";
    std::error_code error;
    // Makes the missing levels and reports no error for folders already there.
    stdfs::create_directories(folder, error);
    if (error) return fail(Error::Kind::Other, error.message());
    return save_named_file(folder, filename, bytes_b64);
}

}  // namespace quorvane::desktop
