#pragma once
// Import resolution: an import relation whose target text is a file path
// relative to the importing file ("./util.js", "../lib/x.ts") is linked to
// that file through `relations.target_file_id`. Only the text counts: no
// extensions, index files or aliases are tried.
#include <quorvane/core/core_error.hpp>
#include <quorvane/core/store/store.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quorvane::core {

// Every unresolved import relation of the index.
struct AllImports {};

// The unresolved imports of one file; when the file is new (it had no row
// before this write), also those of other files whose target text contains
// the new file's name.
struct FileImports {
    std::int64_t file_id = 0;
    std::string stored_path;
    bool is_new = false;
};

using ImportScope = std::variant<AllImports, FileImports>;

// Links what it can; returns the number of relations linked. Joins the
// caller's transaction when one is open.
Result<std::int64_t> resolve_file_imports(Store& store, const ImportScope& scope);

// The other files' part of the new files' resolution for every file name
// held since Store::hold_new_file_imports, in one pass over the imports that
// have no file; ends the hold. Returns the number of relations linked.
Result<std::int64_t> resolve_held_imports(Store& store);

// Whether an import text reads as a file path: not empty, not an http(s)
// address, not "#..." or "//...", no space; and it holds a '/' or a '.' that
// is neither its first nor its last character.
bool looks_like_file_import(std::string_view spec);

// Drops empty and "." segments; ".." removes the segment kept before it (or
// nothing at the start). "./a/../b//c" -> "b/c".
std::string normalize_slash_path(std::string_view path);

}  // namespace quorvane::core
