#pragma once
// Small text helpers of the fs library: UTF-8 checks and lossy conversion of
// native names, the way every name rule of the walk compares them.
#include <filesystem>
#include <string>
#include <string_view>

#include "quorvane/base/text.hpp"

namespace quorvane::fs::detail {

// True when `text` is well-formed UTF-8.
inline bool is_utf8(std::string_view text) { return base::is_valid_utf8(text); }

// `text` with every ill-formed UTF-8 sequence replaced by U+FFFD.
using base::utf8_lossy;

// The path's native text, lossily converted to UTF-8.
inline std::string lossy_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace quorvane::fs::detail
