#pragma once
// A fixed regular expression of the shell library (PCRE2 with UTF and
// Unicode classes). The patterns are constants, so one that does not build
// is a programming fault: building throws std::logic_error with its name.
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::agent_tools::detail {

class Pattern {
public:
    Pattern(std::string_view pattern, const char* name);

    // A match anywhere in `subject`.
    bool search(std::string_view subject) const;
    // The length of a match that begins at the start of `subject`.
    std::optional<std::size_t> match_at_start(std::string_view subject) const;
    // Every non-overlapping match as [begin, end), in order.
    std::vector<std::pair<std::size_t, std::size_t>> find_all(std::string_view subject) const;

private:
    struct Code;
    std::shared_ptr<const Code> code_;
};

}  // namespace quorvane::agent_tools::detail
