#pragma once
// The import statement under a cursor: which module it names and, when the
// cursor stands on one of the names it imports, that name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/languages/registry.hpp"

namespace quorvane::core {

struct ImportAtCursor {
    std::string module;               // as written, without quotes or brackets
    std::optional<std::string> name;  // the imported name under the cursor (its own name, not an alias)
    std::string written;              // the text under the cursor as written: the module or the name
};

// Parses `content` with the language of `entry`; `line` counts from 1 and
// `col` in bytes from 0, as relation places do. None when the place is not
// inside an import statement (Python import/from, JavaScript/TypeScript
// import or require, C/C++ #include).
std::optional<ImportAtCursor> import_at(std::string_view content, const languages::LanguageEntry& entry,
                                        std::uint32_t line, std::uint32_t col);

}  // namespace quorvane::core
