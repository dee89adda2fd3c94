#pragma once
// Path forms used to compare and store paths: the '/'-form, the path relative
// to a project root, a relative path's parent, and the resolution of a
// user-given path inside a project. All but that resolution are pure
// functions of their text.
//
// On Linux '\' is an ordinary file-name character, so it is left alone: the
// '/'-form of a native path is the path itself. Comparisons are byte-exact.
// Only a path the page sends (project_relative_path) reads '\' as a separator.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::core {

// The path as UTF-8 text that keeps every byte (base::lossless_name_text): a
// UTF-8 path is its own text; a byte that is not UTF-8 becomes U+FFFD and its
// two hex digits, so two paths never share a text.
std::string path_text(const std::filesystem::path& path);

// The path as UTF-8 text with each ill-formed sequence as one U+FFFD: the
// form the project registry and the project ids were made from, kept for
// them so that a project keeps its entry and its folder of data.
std::string lossy_path_text(const std::filesystem::path& path);

// The path a path_text names: its escaped bytes read back
// (base::lossless_name_bytes). Every text that stands for a path on disk (a
// watch event's, an index row's) becomes a path again through this.
std::filesystem::path text_path(std::string_view text);

// The '/'-form of a path text.
std::string to_slash_path(std::string_view path);

// The path relative to the root in '/'-form: "" for the root itself, the part
// after "root/" for a path strictly inside it, nothing otherwise.
std::optional<std::string> relative_to_root(std::string_view path, const std::filesystem::path& root);

// The parent folder of a relative path: "a/b/c.rs" -> "a/b"; "c.rs" and "/c.rs" -> "".
std::string slash_parent_dir(std::string_view relative);

// The path without the root's text in front (when it begins with it, no
// check for a following '/') and without leading '/'.
std::string strip_project_root(std::string_view path, const std::filesystem::path& root);

// False for a path text holding a character that no file name can hold (NUL):
// the system would read only the part before it.
bool is_usable_client_path(std::string_view path);

// Resolves a user-given path (relative to the project, or absolute under the
// root, in path_text's form: its escaped bytes are read back first) to an absolute path that lies inside the root; nothing when it
// escapes the root, is absolute elsewhere, or is not usable (above). Both '/'
// and '\' separate names, except that a path holding '\' that names a file or
// folder as written (a\b.txt, a valid Linux name) is that one; "." and empty
// segments are skipped, ".." drops the segment before it.
std::optional<std::filesystem::path> project_relative_path(const std::filesystem::path& root, std::string_view path);

}  // namespace quorvane::core
