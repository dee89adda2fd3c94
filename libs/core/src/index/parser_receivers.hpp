#pragma once
// What the code says around a reference, for the writer's choice among
// namesakes: the receiver of a call (`self.`, `super()`, `x.`, `f().`), the
// class the code states for that receiver, and the file's import bindings.
// Kept in memory only.
#include <tree_sitter/api.h>

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "quorvane/core/index/parsed_file.hpp"
#include "quorvane/languages/registry.hpp"

namespace quorvane::core {

// Reads receivers in one file's tree; the tables of stated classes are made
// on the first receiver that needs them. Valid while the tree lives.
class ReceiverReader {
public:
    ReceiverReader(TSNode root, std::string_view source, const languages::LanguageEntry& entry);
    ~ReceiverReader();
    ReceiverReader(const ReceiverReader&) = delete;
    ReceiverReader& operator=(const ReceiverReader&) = delete;

    // Whether the language has receivers this reader understands.
    bool active() const;

    // The receiver of the reference whose name is `name_node`.
    RelationReceiver read(TSNode name_node);

    // The scopes of the file and what they state (made on first need).
    struct Scopes;

private:
    TSNode root_;
    std::string_view source_;
    std::string_view language_;
    std::unique_ptr<Scopes> scopes_;
};

// The file's import bindings, in file order (Python, JavaScript/TypeScript;
// none for other languages).
std::vector<ImportBinding> collect_import_bindings(TSNode root, std::string_view source,
                                                   const languages::LanguageEntry& entry);

// A C or C++ file's bindings: its include symbols, wherever they stand, in
// file order; the same list the stored include rows give back.
std::vector<ImportBinding> include_bindings(std::span<const ParsedSymbol> symbols);

}  // namespace quorvane::core
