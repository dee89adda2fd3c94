#pragma once
// The card of the symbol at the editor's cursor, from the index alone: the
// symbol named by the word under the cursor when the current file declares
// it, else the target of the reference at the place (go-to-definition);
// with how many places call or reference its name and the first few of them.
#include <quorvane/core/core_error.hpp>
#include <quorvane/core/store/store.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::core {

struct SymbolIntelQuery {
    std::string file;  // matched as the end of indexed file paths
    std::int64_t line = 0;
    std::int64_t col = 0;
    std::optional<std::string> token;  // the word under the cursor
};

struct SymbolRef {
    std::string name;  // the symbol the call or reference stands in
    std::string path;  // its file, relative to the project root
    std::int64_t line = 0;
    std::string kind;  // the relation's kind

    bool operator==(const SymbolRef&) const = default;
};

// How many places the card lists.
inline constexpr std::size_t kSymbolIntelTopRefs = 5;

struct SymbolIntel {
    std::string name;
    std::string kind;
    std::optional<std::string> signature;
    std::string location_path;
    std::int64_t location_line = 0;
    std::size_t callers_count = 0;
    std::size_t refs_count = 0;
    std::string relation_label;  // "callers", "import sites" or "references"
    std::vector<SymbolRef> top_refs;

    bool operator==(const SymbolIntel&) const = default;
    // {"callersCount","kind","location":{"line","path"},"name","refsCount",
    //  "relationLabel","signature"?,"topRefs":[{"kind","line","name","path"}]}
    nlohmann::json to_json() const;
};

// "callers" for functions and methods, "import sites" for modules,
// "references" otherwise.
std::string relation_label_for(std::string_view kind);

// Runs while the caller holds the store lock. Nothing when neither the token
// nor the place leads to a symbol; the store's error when no project root is
// recorded.
Result<std::optional<SymbolIntel>> symbol_intel(Store& store, const SymbolIntelQuery& query);

}  // namespace quorvane::core
