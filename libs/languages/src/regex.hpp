#pragma once
// A compiled PCRE2 pattern, shared read-only between threads; each search
// makes its own match data.
#include <memory>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"

namespace quorvane::languages {

class Regex {
public:
    struct Options {
        bool unicode_classes = true;  // UCP: \w, \b and \s follow Unicode
    };

    static Result<Regex> compile(std::string_view pattern, Options options);
    static Result<Regex> compile(std::string_view pattern) { return compile(pattern, Options{}); }

    // True when the pattern matches anywhere in `subject`.
    bool search(std::string_view subject) const;

private:
    struct Code;
    explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
    std::shared_ptr<const Code> code_;
};

}  // namespace quorvane::languages
