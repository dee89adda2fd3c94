#pragma once
// Decides whether a ".h" file is written in C++ or in C.
#include <string_view>

namespace quorvane::languages {

enum class CplusplusCondition { CppOnly, COnly, Neither };

// The C++ entry's content detector: yes for every extension but "h", whose
// content decides.
bool cpp_content_check(std::string_view extension, std::string_view content);

// True when the header shows a C++ mark outside comments and outside regions
// that only C++ compilers see (#ifdef __cplusplus ... #endif).
bool looks_like_cpp_header(std::string_view content);

// What a preprocessor condition says about __cplusplus.
CplusplusCondition cplusplus_condition(std::string_view condition);

}  // namespace quorvane::languages
