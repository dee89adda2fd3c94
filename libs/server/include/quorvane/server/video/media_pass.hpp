#pragma once
// Short-lived names for the project's media files and the media types the
// editor plays.
//
// The page's media elements fetch by URL and seek by `Range` header; a URL
// carries no file path, so a pass (64 random hex digits) stands for one file
// that the pass route has already checked. At most 512 passes are held; the
// oldest goes first. Passes outlive project switches and expire only when
// dropped or pushed out.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::server {

inline constexpr std::size_t kMaxMediaPasses = 512;

struct MediaPassFile {
    std::filesystem::path root;  // the project the file was checked in
    std::filesystem::path path;  // the root joined with the file's path below it
};

// Stores `path` (with the project `root` it lies in) under a fresh pass id
// and gives the id.
std::string register_media_pass(const std::filesystem::path& path, const std::filesystem::path& root = {});
// The path a pass stands for; none for an id not held (ids match exactly).
std::optional<std::filesystem::path> find_media_pass(std::string_view pass);
// The same with its root, which the stream opens it through.
std::optional<MediaPassFile> find_media_pass_file(std::string_view pass);
// True when a pass was held and is now gone.
bool forget_media_pass(std::string_view pass);

// "video/mp4" etc. by the file name's extension (ASCII case ignored); none
// for a file the editor does not play.
std::optional<std::string_view> media_mime_by_extension(const std::filesystem::path& path);

}  // namespace quorvane::server
