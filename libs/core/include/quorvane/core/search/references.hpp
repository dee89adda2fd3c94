#pragma once
// The references of one definition, a page at a time: every stored relation
// whose target is the symbol that starts on a line of a file (the place
// go-to-definition and the symbol card name), in file path, line and column
// order, each with the symbol that holds it, and how many there are in all.
// Unlike the card's counts, which go by name, only the relations linked to
// this very symbol take part.
#include <quorvane/core/core_error.hpp>
#include <quorvane/core/store/store.hpp>
#include <quorvane/core/store/symbols.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::core {

struct ReferencePlace {
    std::string path;  // of the file holding the reference, relative to the project root
    std::int64_t line = 0;
    std::int64_t col = 0;
    std::string name;  // the symbol the reference stands in
    std::string kind;  // the relation's kind

    bool operator==(const ReferencePlace&) const = default;
};

struct ReferencesPage {
    DefinitionTarget definition;  // file relative to the project root
    std::int64_t total = 0;
    std::int64_t offset = 0;
    std::int64_t limit = 0;
    std::vector<ReferencePlace> references;

    // {"definition":{"file","kind","line","name"},"limit","offset",
    //  "references":[{"col","kind","line","name","path"}],"total"}
    nlohmann::json to_json() const;
};

inline constexpr std::int64_t kReferencesDefaultLimit = 100;
inline constexpr std::int64_t kReferencesMaxLimit = 1000;

// The symbol starting on `line` of the file whose stored path is `file` or
// ends in '/' and `file` (named `name` when given; of several, the first by
// id), and the page of its references at `offset`. Nothing when no symbol
// starts there. Runs while the caller holds the store lock.
Result<std::optional<ReferencesPage>> references_page(Store& store, std::string_view file, std::int64_t line,
                                                      const std::optional<std::string>& name, std::int64_t offset,
                                                      std::int64_t limit);

}  // namespace quorvane::core
