/*
 * Answers three questions about a place in the project's code: where a name is defined, what is
 * known of a symbol, and what refers to it. Each route reads its query string into a small struct
 * through the matching read_query, then asks the core search inside with_store_read; QV_TRY leaves
 * the handler early with the error. The references route alone goes on to the disk, to add the
 * present text of each line.
 */
#include "quorvane/server/search/intel.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/search/references.hpp"
#include "quorvane/core/search/symbol_intel.hpp"
#include "quorvane/core/store/symbols.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/common/with_store.hpp"

namespace quorvane::server {
namespace {

struct DefinitionQuery {
    std::string file;
    std::int64_t line = 0;
    std::int64_t col = 0;
};

void read_query(net::QueryReader& reader, DefinitionQuery& query) {
    reader.required("file", query.file);
    reader.required("line", query.line);
    reader.with_default("col", query.col);
}

// Wraps the core type in one of this namespace: argument-dependent lookup searches the namespace
// of the argument's type, so a read_query declared here can be found for it.
struct IntelQuery {
    core::SymbolIntelQuery query;
};

void read_query(net::QueryReader& reader, IntelQuery& wrapped) {
    auto& query = wrapped.query;
    reader.required("file", query.file);
    reader.required("line", query.line);
    reader.with_default("col", query.col);
    reader.optional("token", query.token);
}

struct ReferencesQuery {
    std::string file;
    std::int64_t line = 0;
    std::optional<std::string> name;
    std::int64_t offset = 0;
    std::int64_t limit = core::kReferencesDefaultLimit;
};

void read_query(net::QueryReader& reader, ReferencesQuery& query) {
    reader.required("file", query.file);
    reader.required("line", query.line);
    reader.optional("name", query.name);
    reader.with_default("offset", query.offset);
    reader.with_default("limit", query.limit);
    // The range checks run only while the reader is still ok, so an earlier failure, such as a
    // missing file, stays the one reported.
    if (reader.ok() && query.offset < 0) reader.fail("offset: must not be negative");
    if (reader.ok() && (query.limit < 1 || query.limit > core::kReferencesMaxLimit)) {
        // The upper bound is spelled out in this text, so a change to kReferencesMaxLimit has to
        // be made here too.
        reader.fail("limit: must be between 1 and 1000");
    }
}

// The longest line text a reference row carries, in characters.
constexpr std::size_t kReferenceTextChars = 240;
// Files larger than this give their references no text.
constexpr std::uint64_t kReferenceFileBytes = 16u << 20;

// Sets each reference's "text": its line as the file on disk has it now,
// trimmed, so the panel can show the code. The places come in path order,
// so each file is read once; a file that cannot be read gives "".
void add_line_texts(nlohmann::json& places, const std::filesystem::path& root) {
    std::string path;
    std::string content;
    // These views point into content, so they must be split anew whenever content is replaced.
    std::vector<std::string_view> lines;
    for (auto& place : places) {
        const auto& place_path = place.at("path").get_ref<const std::string&>();
        if (place_path != path) {
            // Remembered before the read, so a file that cannot be read is tried once and not
            // again for each of its references.
            path = place_path;
            auto read = base::read_file(root / path, kReferenceFileBytes);
            content = read ? std::move(*read) : std::string();
            lines = base::split_lines(content);
        }
        const auto line = place.at("line").get<std::int64_t>();
        std::string_view text;
        if (line >= 1 && static_cast<std::size_t>(line) <= lines.size())
            text = lines[static_cast<std::size_t>(line - 1)];
        // Trimmed before the cut, so deep indentation does not use up the 240 characters.
        text = base::truncate_chars(base::trim_unicode_whitespace(text), kReferenceTextChars);
        // The file may hold bytes that are not UTF-8, and nlohmann's dump throws on those by
        // default.
        place["text"] = base::utf8_lossy(text);
    }
}

}  // namespace

RouteResult get_definition(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<DefinitionQuery>(request));
    auto found = QV_TRY(state.with_store_read([query = std::move(query)](core::Store& store) {
        return core::definition_at(store, query.file, query.line, query.col);
    }));
    if (!found) return std::unexpected(ApiError::not_found("No definition found"));
    return net::Response::json(
        nlohmann::json{{"name", found->name}, {"kind", found->kind}, {"file", found->file}, {"line", found->line}});
}

RouteResult get_symbol_intel(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<IntelQuery>(request));
    auto card = QV_TRY(state.with_store_read(
        [query = std::move(query.query)](core::Store& store) { return core::symbol_intel(store, query); }));
    // No card is a normal answer here, the JSON value null, while the other two routes answer not
    // found.
    if (!card) return net::Response::json_text("null");
    return net::Response::json(card->to_json());
}

RouteResult get_references(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<ReferencesQuery>(request));
    using Answer = std::pair<std::optional<core::ReferencesPage>, std::filesystem::path>;
    auto [page, root] =
        QV_TRY(state.with_store_read([query = std::move(query)](core::Store& store) -> quorvane::Result<Answer> {
            auto page =
                QV_TRY(core::references_page(store, query.file, query.line, query.name, query.offset, query.limit));
            if (!page) return Answer{};
            // The root is fetched in the same store read as the page, because the store is at hand
            // only inside this callback.
            return Answer{std::move(page), QV_TRY(store.project_root())};
        }));
    if (!page) return std::unexpected(ApiError::not_found("No symbol starts at that place"));
    nlohmann::json answer = page->to_json();
    // the files are read after the store is let go
    add_line_texts(answer["references"], root);
    return net::Response::json(answer);
}

void register_intel_routes(Routes& routes) {
    routes.get("/api/goto-definition", get_definition);
    routes.get("/api/symbol-intel", get_symbol_intel);
    routes.get("/api/references", get_references);
}

}  // namespace quorvane::server
