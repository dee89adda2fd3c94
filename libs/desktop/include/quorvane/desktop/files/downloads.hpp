#pragma once
// Saving files the page holds (as Base64) into the user's Downloads folder or
// the media-image folder, never over an existing file.
#include <filesystem>
#include <string>
#include <string_view>

#include "quorvane/desktop/commands/native_call.hpp"

namespace quorvane::desktop {

// The Downloads folder, looked up anew on every call: XDG_DOWNLOAD_DIR (an
// existing folder, used as given), the user-dirs Download folder, ~/Downloads,
// the home folder; "no home directory" without a home.
Result<std::filesystem::path> downloads_folder();

// The name save_named_file writes: "/", "\" and ":" become "_", Unicode white
// space is trimmed, then leading dots are dropped (no second trim).
std::string clean_download_name(std::string_view filename);

// Writes the decoded bytes to folder/name, or to folder/stem-N.ext for the
// first N from 2 whose name is free, and answers the path (as text, U+FFFD
// for bytes that are not UTF-8). Files are created exclusively, so a file
// that appears meanwhile is never overwritten: the next number is taken.
CommandOutcome save_named_file(const std::filesystem::path& folder, std::string_view filename,
                               std::string_view bytes_b64);

// An empty file in the Downloads folder under the name save_download would
// give `filename` ("download" when nothing of it is left), for a writer that
// fills it afterwards: the downloads the window's page starts. Answers its path.
Result<std::filesystem::path> reserve_download(std::string_view filename);

// `save_download` and `save_media_image` (~/.quorvane/media/images, made on
// every call).
CommandOutcome save_to_downloads(std::string_view filename, std::string_view bytes_b64);
CommandOutcome save_to_media_images(std::string_view filename, std::string_view bytes_b64);

}  // namespace quorvane::desktop
