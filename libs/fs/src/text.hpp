#pragma once
// Small text helpers of the fs library: UTF-8 checks and lossy conversion of
// native names, the way every name rule of the walk compares them.
#include <filesystem>
#include <string>
#include <string_view>

namespace quorvane::fs::detail {

// True when `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view text);

// The path's native text, lossily converted to UTF-8.
inline std::string lossy_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace quorvane::fs::detail
