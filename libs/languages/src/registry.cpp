/*
 * Maps names and file extensions to language entries, picks one by content when several share an
 * extension, and compiles their queries on first use. Registration stores the entry once and lists
 * its index under its extensions, and the extension lookups walk those lists in order. The
 * process-wide registry is built on the first call and handed out as const, while once flags guard
 * the lazily compiled queries against concurrent first use.
 */
#include "quorvane/languages/registry.hpp"

#include <algorithm>
#include <mutex>

#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::languages {

// Held through a pointer because once_flag can be neither copied nor moved, while entries are
// moved into the registry. Two flags let either compilation run without the other.
struct LanguageEntry::QueriesCell {
    std::once_flag once;
    std::optional<CompiledQueries> value;
    std::once_flag combined_once;
    std::optional<CombinedQuery> combined;
};

LanguageEntry::LanguageEntry() : queries_cell_(std::make_shared<QueriesCell>()) {}

const CompiledQueries& LanguageEntry::queries() const {
    std::call_once(queries_cell_->once, [this] { queries_cell_->value.emplace(compile_queries(*this)); });
    return *queries_cell_->value;
}

// Definition texts go before reference texts, and the definition count is stored as the boundary:
// with 3 definitions and 2 references, text positions 0 to 2 are definitions and 3 to 4
// references. If the joined texts fail to compile, the result stays empty and is not tried again,
// since the flag is already spent.
const std::optional<CombinedQuery>& LanguageEntry::combined_query() const {
    std::call_once(queries_cell_->combined_once, [this] {
        std::vector<std::string_view> texts;
        for (const DefinitionQuery& q : definitions) texts.push_back(q.text);
        for (const ReferenceQuery& q : references) texts.push_back(q.text);
        if (auto compiled = CompiledQuery::compile(grammar, texts)) {
            queries_cell_->combined.emplace(CombinedQuery{std::move(*compiled), definitions.size()});
        }
    });
    return queries_cell_->combined;
}

// Definitions are all or nothing, and their error travels in the result. References are optional:
// those that fail alone are dropped.
CompiledQueries compile_queries(const LanguageEntry& entry) {
    std::vector<std::string_view> definition_texts;
    for (const DefinitionQuery& q : entry.definitions) definition_texts.push_back(q.text);
    auto definitions = CompiledQuery::compile(entry.grammar, definition_texts);
    if (!definitions) {
        // Name the first text that fails on its own; otherwise keep the joined error.
        for (const std::string_view text : definition_texts) {
            auto alone = CompiledQuery::compile(entry.grammar, {text});
            if (!alone) {
                definitions = std::unexpected(alone.error());
                break;
            }
        }
    }

    std::vector<std::string_view> reference_texts;
    for (const ReferenceQuery& q : entry.references) reference_texts.push_back(q.text);
    std::optional<CompiledQuery> references;
    if (!reference_texts.empty()) {
        auto all = CompiledQuery::compile(entry.grammar, reference_texts);
        if (all) {
            references = std::move(*all);
        } else {
            // Original positions are passed along with the surviving texts: if text 1 of 0 to 2
            // fails, ids is {0, 2}.
            std::vector<std::string_view> kept;
            std::vector<std::size_t> ids;
            for (std::size_t i = 0; i < reference_texts.size(); ++i) {
                if (CompiledQuery::compile(entry.grammar, {reference_texts[i]})) {
                    kept.push_back(reference_texts[i]);
                    ids.push_back(i);
                }
            }
            if (!kept.empty()) {
                if (auto retry = CompiledQuery::compile(entry.grammar, kept, ids)) references = std::move(*retry);
            }
        }
        if (references && references->pattern_count() == 0) references.reset();
    }
    return CompiledQueries{std::move(definitions), std::move(references)};
}

void LanguageRegistry::register_entry(LanguageEntry entry) {
    // The slot the entry will take at the final push_back. If A without a detector, then B and C
    // with one, register for the same extension, its list becomes B, C, A.
    const std::size_t index = entries_.size();
    const bool detects = entry.content_detector != nullptr;
    for (const std::string& extension : entry.extensions) {
        std::vector<std::size_t>& list = by_extension_[extension];
        if (detects) {
            // The list is partitioned: entries with a detector first.
            const auto end_of_detectors = std::partition_point(
                list.begin(), list.end(), [this](std::size_t i) { return entries_[i].content_detector != nullptr; });
            list.insert(end_of_detectors, index);
        } else {
            list.push_back(index);
        }
    }
    entries_.push_back(std::move(entry));
}

const std::vector<std::size_t>* LanguageRegistry::list_for(std::string_view extension) const {
    const auto it = by_extension_.find(std::string(extension));
    return it == by_extension_.end() ? nullptr : &it->second;
}

const LanguageEntry* LanguageRegistry::by_name(std::string_view name) const {
    for (const LanguageEntry& entry : entries_) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

std::vector<const LanguageEntry*> LanguageRegistry::for_extension(std::string_view extension) const {
    std::vector<const LanguageEntry*> out;
    if (const auto* list = list_for(extension)) {
        for (const std::size_t i : *list) out.push_back(&entries_[i]);
    }
    return out;
}

const LanguageEntry* LanguageRegistry::detect(std::string_view extension, std::string_view content) const {
    const auto* list = list_for(extension);
    if (list == nullptr) return nullptr;
    for (const std::size_t i : *list) {
        const LanguageEntry& entry = entries_[i];
        // An entry without a detector accepts any content, so it acts as the fallback; placed
        // earlier, it would keep later detectors from running.
        if (entry.content_detector == nullptr || entry.content_detector(extension, content)) return &entry;
    }
    return nullptr;
}

// An empty language is current only while no entry claims the extension. Otherwise one listed
// entry must match both name and version, so version 2 stops being current once the entry has
// version 3.
bool LanguageRegistry::is_current(std::string_view extension, std::string_view language, std::uint32_t version) const {
    const auto* list = list_for(extension);
    if (language.empty()) return list == nullptr || list->empty();
    if (list == nullptr) return false;
    return std::any_of(list->begin(), list->end(),
                       [&](std::size_t i) { return entries_[i].name == language && entries_[i].version == version; });
}

LanguageRegistry build_language_registry() {
    LanguageRegistry registry;
    registry.register_entry(rust_language_entry());
    registry.register_entry(typescript_language_entry());
    registry.register_entry(tsx_language_entry());
    registry.register_entry(python_language_entry());
    registry.register_entry(go_language_entry());
    registry.register_entry(javascript_language_entry());
    registry.register_entry(html_language_entry());
    registry.register_entry(css_language_entry());
    registry.register_entry(c_language_entry());
    registry.register_entry(cpp_language_entry());
    registry.register_entry(csharp_language_entry());
    return registry;
}

const LanguageRegistry& language_registry() {
    // Never deleted, so the reference stays valid even while other statics are destroyed at exit.
    static const LanguageRegistry* const registry = new LanguageRegistry(build_language_registry());
    return *registry;
}

bool typescript_content_check(std::string_view, std::string_view content) {
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (content.starts_with(kBom)) content.remove_prefix(kBom.size());
    const std::string_view rest = base::trim_unicode_whitespace_start(content);
    // The trailing space in the last prefix matters: "<TS version" is rejected, while "<TS>"
    // passes.
    return !(rest.starts_with("<?xml") || rest.starts_with("<!DOCTYPE") || rest.starts_with("<TS "));
}

}  // namespace quorvane::languages
