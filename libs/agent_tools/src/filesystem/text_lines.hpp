#pragma once
// The lines of a text file as the tools number them.
#include <string_view>
#include <vector>

namespace quorvane::agent_tools {

// The lines of `text` as the editor, the index and code_grep number them: a
// CR, an LF and a CRLF each end a line; the text after the last break is a
// line only when it is not empty. Views into `text`, each without its break.
inline std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(begin));
            break;
        }
        lines.push_back(text.substr(begin, end - begin));
        begin = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
    }
    return lines;
}

// A line of a text with the break that ends it ("" for a last line without
// one): what a line edit keeps of the lines it does not touch.
struct BrokenLine {
    std::string_view text;
    std::string_view end;
};

// The lines of `text` as text_lines cuts them, each with its own break.
inline std::vector<BrokenLine> lines_with_breaks(std::string_view text) {
    std::vector<BrokenLine> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string_view::npos) {
            lines.push_back({text.substr(begin), {}});
            break;
        }
        const std::size_t width = text.substr(end, 2) == "\r\n" ? 2 : 1;
        lines.push_back({text.substr(begin, end - begin), text.substr(end, width)});
        begin = end + width;
    }
    return lines;
}

}  // namespace quorvane::agent_tools
