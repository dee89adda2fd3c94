#pragma once
// Reads the final text of an agent run: models often wrap a JSON answer
// {"content": …, "is_stop": …} in a code fence or in prose, so the fenced or
// bare JSON is tried first, then the outermost braces, else the whole text.
#include <string>
#include <string_view>

namespace quorvane::agents {

struct ParsedResponse {
    std::string content;
    bool is_stop = false;
    bool operator==(const ParsedResponse&) const = default;
};

// Never fails: a text that holds no readable answer object is the content
// itself (untrimmed) with is_stop false. In an answer object "is_stop"
// defaults to true; the array form [content, is_stop?] is read as well.
ParsedResponse parse_agent_response(std::string_view text);

}  // namespace quorvane::agents
