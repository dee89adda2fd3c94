#pragma once
// The checks of a fuzz target: a broken promise prints what broke and the
// input, then aborts, which the sanitizer runtime reports as a crash (and
// the driver or libFuzzer saves the input).
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quorvane::fuzz {

[[noreturn]] inline void fail(const char* what, std::string_view input, std::string_view detail = {}) {
    std::fprintf(stderr, "==qv-fuzz== check failed: %s\n", what);
    if (!detail.empty())
        std::fprintf(stderr, "==qv-fuzz== detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
    std::fprintf(stderr, "==qv-fuzz== input (%zu bytes): %.*s\n", input.size(),
                 static_cast<int>(input.size() > 2000 ? 2000 : input.size()), input.data());
    std::abort();
}

}  // namespace quorvane::fuzz

#define QV_FUZZ_CHECK(condition, input, ...)                                                    \
    do {                                                                                        \
        if (!(condition)) ::quorvane::fuzz::fail(#condition, input __VA_OPT__(, ) __VA_ARGS__); \
    } while (false)
