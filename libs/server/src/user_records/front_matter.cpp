/*
 * Reads and writes the "---" block that heads a record file, lists the Markdown files of a folder,
 * and maps system errors to error kinds. A reader calls split_front_matter first, passes what
 * follows each key to front_matter_value, and falls back to body_without_front_matter when there
 * is no block. description_line builds the matching line for a save.
 */
#include "quorvane/server/user_records/front_matter.hpp"

#include <system_error>

#include "quorvane/base/text.hpp"

namespace quorvane::server {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view drop_line_ends(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    return line;
}

}  // namespace

std::string description_line(std::string_view description) {
    std::string line = "description: \"";
    for (std::size_t i = 0; i < description.size(); ++i) {
        const char c = description[i];
        // The description is one line of the front matter: a line break in
        // it (CR, LF or CRLF) would end the block early or add a line of its
        // own to it, so it is written as a space.
        if (c == '\r' || c == '\n') {
            // CRLF is taken as a pair and gives one space, not two: "a", CRLF, "b" becomes "a b".
            if (c == '\r' && i + 1 < description.size() && description[i + 1] == '\n') ++i;
            line += ' ';
            continue;
        }
        if (c == '"') line += '\\';
        line += c;
    }
    line += "\"";
    return line;
}

// Whitespace goes first, then every quote of either kind at both ends, so ' "Fix it" ' gives Fix
// it. Whitespace inside the quotes stays.
std::string front_matter_value(std::string_view rest) {
    std::string_view value = base::trim_unicode_whitespace(rest);
    while (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
    return std::string(value);
}

// Gives nothing unless the text opens with a "---" line and a later line closes the block. For
// "---", "type: auto", "---", an empty line and "Hi", each ended by LF, reading starts at 4, the
// first line ends at 15 and the closing one at 19; the rest, "Hi", is the body.
std::optional<FrontMatter> split_front_matter(std::string_view text) {
    while (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    std::size_t at = 0;
    if (text.starts_with("---\n")) {
        at = 4;
    } else if (text.starts_with("---\r\n")) {
        at = 5;
    } else {
        return std::nullopt;
    }
    FrontMatter matter;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        // With the CR dropped as well, a CRLF file's "---" still compares equal.
        const std::string_view line = drop_line_ends(text.substr(at, next - at));
        if (line == "---") {
            // Only line breaks are dropped at the front, so the indent of the body's first line is
            // kept.
            std::string_view after = text.substr(next);
            while (!after.empty() && (after.front() == '\r' || after.front() == '\n')) after.remove_prefix(1);
            matter.after = base::trim_unicode_whitespace_end(after);
            return matter;
        }
        matter.lines.push_back(line);
        at = next;
    }
    return std::nullopt;
}

std::string_view body_without_front_matter(std::string_view text) { return base::trim_unicode_whitespace_start(text); }

// Comparing with std::errc matches by meaning, so the system's own codes are recognised. Codes not
// named here stay Io.
Error file_error(const stdfs::path& path, const std::error_code& ec) {
    Error::Kind kind = Error::Kind::Io;
    if (ec == std::errc::no_such_file_or_directory) kind = Error::Kind::NotFound;
    if (ec == std::errc::file_exists) kind = Error::Kind::AlreadyExists;
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted)
        kind = Error::Kind::PermissionDenied;
    (void)path;
    return Error(kind, ec.message());
}

Result<std::vector<MarkdownFile>> markdown_files(const stdfs::path& folder) {
    std::vector<MarkdownFile> files;
    std::error_code ec;
    // A folder that does not exist is an empty list, not an error.
    if (!stdfs::exists(stdfs::status(folder, ec))) return files;
    stdfs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(file_error(folder, ec));
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::unexpected(file_error(folder, ec));
        const stdfs::path& path = it->path();
        std::error_code status_ec;
        // Links are followed: one to a regular file is listed, a dangling one is skipped.
        if (!stdfs::is_regular_file(stdfs::status(path, status_ec))) continue;
        // The match is case-sensitive, and a file named just ".md" has no extension, so it is
        // skipped too.
        if (path.extension() != ".md") continue;
        const std::string stem = path.stem().string();
        if (stem.empty() || !base::is_valid_utf8(stem)) continue;
        files.push_back(MarkdownFile{stem, path});
    }
    // A failed increment moves the iterator to the end, which stops the loop, so its error has to
    // be caught here or a partial list would pass as complete.
    if (ec) return std::unexpected(file_error(folder, ec));
    return files;
}

}  // namespace quorvane::server
