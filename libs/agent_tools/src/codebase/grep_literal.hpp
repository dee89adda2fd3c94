#pragma once
// A fast test a file must pass before its lines are matched one by one: a
// pattern without regex syntax is a literal, and a file that does not hold
// it anywhere cannot hold a line that matches it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::agent_tools::detail {

class LiteralPrefilter {
public:
    // None when the pattern is not a plain literal, or when the literal could
    // match text that does not hold its bytes (caseless letters that fold to
    // non-ASCII forms, the replacement character of lossy decoding).
    static std::optional<LiteralPrefilter> for_pattern(std::string_view pattern, bool ignore_case);

    bool may_match(std::string_view content) const;

private:
    using Caseless = std::boyer_moore_horspool_searcher<std::string::const_iterator, std::function<std::size_t(char)>,
                                                        std::function<bool(char, char)>>;

    LiteralPrefilter(std::string literal, bool ignore_case);

    std::shared_ptr<const std::string> literal_;  // lower-cased when caseless
    // Made once per search, not per file; it points into `literal_`, which moves with it.
    std::shared_ptr<const Caseless> caseless_;
};

}  // namespace quorvane::agent_tools::detail
