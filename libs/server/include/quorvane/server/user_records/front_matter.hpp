#pragma once
// What the Markdown records of the user's folders (commands, instructions)
// share: the description line they write, reading the lines of a front-matter
// block, and the folder walk that picks their ".md" files.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

// `description: "…"` with every double quote written \" and every line break
// (CR, LF or CRLF) written as one space; nothing else escaped.
std::string description_line(std::string_view description);

// The value of a front-matter line after its key: trimmed, then stripped of
// every leading and trailing ' and " (as many as there are).
std::string front_matter_value(std::string_view rest);

// A text split at its front matter: present only when the text (after any
// leading U+FEFF) opens with "---" + LF or CR LF and a later line is exactly
// "---". `lines` are the lines between the fences without their CR/LF ends;
// `after` the text after the closing line, its leading CR/LF removed and its
// trailing white space removed.
struct FrontMatter {
    std::vector<std::string_view> lines;
    std::string_view after;
};
std::optional<FrontMatter> split_front_matter(std::string_view text);

// The body of a text without usable front matter: the whole text less its
// leading white space.
std::string_view body_without_front_matter(std::string_view text);

// The ".md" files of a folder as (name without ".md", path): regular files
// (links followed) whose extension is exactly "md" and whose stem is not
// empty. Missing folder: none. A failure to list the folder or read an entry
// fails the walk.
struct MarkdownFile {
    std::string name;
    std::filesystem::path path;
};
Result<std::vector<MarkdownFile>> markdown_files(const std::filesystem::path& folder);

// The error value of a failed file-system call on `path`.
Error file_error(const std::filesystem::path& path, const std::error_code& ec);

}  // namespace quorvane::server
