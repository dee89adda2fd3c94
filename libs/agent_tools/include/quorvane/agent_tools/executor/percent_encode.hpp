#pragma once
// Text for a URL query or path segment, as the tool libraries that call
// local services build their URLs.
#include <string>
#include <string_view>

namespace quorvane::agent_tools {

// ASCII letters, digits and "-" "." "_" "~" stay; every other byte (each
// byte of a multi-byte character separately) becomes "%" and two upper-case
// hexadecimal digits.
std::string percent_encode(std::string_view text);

}  // namespace quorvane::agent_tools
