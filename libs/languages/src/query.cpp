/*
 * Compiles several tree-sitter query texts into one query and runs it over syntax trees. Compiling
 * joins the texts, maps each pattern back to the text it came from, and translates its predicates,
 * because the tree-sitter C library parses predicates but leaves their evaluation to the caller.
 * Running takes a cursor from a per-thread store, steps through the matches and passes on those
 * whose predicates hold. The allocator used by tree-sitter is also installed here, before any
 * query or tree exists.
 */
#include "quorvane/languages/query.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <mutex>
#include <vector>
#include <fmt/format.h>
#include <oneapi/tbb/scalable_allocator.h>

#include "quorvane/base/regex.hpp"

namespace quorvane::languages {

// One `#eq?`, `#not-eq?` or `#match?` test of a pattern. The right-hand side is other_capture when
// that is set and literal otherwise; regex is filled for Match, whose pattern text also stays in
// literal.
struct CompiledQuery::Predicate {
    enum class Op { Eq, NotEq, Match };
    Op op = Op::Eq;
    // A capture id of the compiled query, compared with TSQueryCapture::index.
    std::uint32_t capture = 0;
    std::optional<std::uint32_t> other_capture;  // #eq? @a @b
    std::string literal;
    std::optional<base::Regex> regex;
};

namespace {

// Returns a view into source, so it is valid as long as the source is. A range that does not fit
// the source, as when the tree came from a longer text, gives an empty view rather than an
// out-of-range read.
std::string_view capture_text(const TSQueryCapture& capture, std::string_view source) {
    const std::size_t start = ts_node_start_byte(capture.node);
    const std::size_t end = ts_node_end_byte(capture.node);
    if (start > end || end > source.size()) return {};
    return source.substr(start, end - start);
}

std::string_view error_name(TSQueryError error) {
    switch (error) {
        case TSQueryErrorSyntax: return "Invalid syntax";
        case TSQueryErrorNodeType: return "Invalid node type";
        case TSQueryErrorField: return "Invalid field name";
        case TSQueryErrorCapture: return "Invalid capture name";
        case TSQueryErrorStructure: return "Impossible pattern";
        case TSQueryErrorLanguage: return "Incompatible language";
        default: return "Query error";
    }
}

// tree-sitter's calloc, writing the zeros itself. Compiling a query fills a
// table of several megabytes (one row per parse state) that a calloc may
// hand out as untouched pages; the analysis reads a row before it writes it,
// so every page would first be mapped to the shared zero page and then
// copied on the write, and each copy flushes the TLB of every processor that
// runs a thread of the process. With the parsing threads running that cost
// a quarter of an index build's processor time; pages written first fault
// once and flush nothing.
void* zeroed_calloc(std::size_t count, std::size_t size) {
    // Out of memory ends the program, as tree-sitter's own allocator does.
    const std::size_t bytes = count * size;
    // The product may wrap. With a 64-bit size_t, a count of 2^62 and a size of 4 give 0 bytes,
    // and 0 / 4 differs from the count, so the program ends instead of handing out a short block.
    // The test of size avoids a division by zero.
    if (size != 0 && bytes / size != count) std::abort();
    void* block = scalable_malloc(bytes);
    if (block == nullptr && bytes > 0) std::abort();
    // A request for zero bytes may yield null, and memset must not be given a null pointer.
    if (block != nullptr) std::memset(block, 0, bytes);
    return block;
}

void* checked_malloc(std::size_t size) {
    void* block = scalable_malloc(size);
    if (block == nullptr && size > 0) std::abort();
    return block;
}

void* checked_realloc(void* block, std::size_t size) {
    // With size 0 the call may release the block and return null, which is why null counts as
    // failure for sizes above 0 alone.
    void* moved = scalable_realloc(block, size);
    if (moved == nullptr && size > 0) std::abort();
    return moved;
}

// tree-sitter allocates and frees nodes of its stacks and trees by the
// million on every parsing thread; oneTBB's scalable allocator keeps that
// per thread. Installed before main, so no tree-sitter memory exists yet
// that another allocator handed out.
const bool kAllocatorInstalled = [] {
    // All four must belong to one allocator: a block from any of the first three is later passed
    // to scalable_free.
    ts_set_allocator(checked_malloc, zeroed_calloc, checked_realloc, scalable_free);
    return true;
}();

Error query_compile_error(std::string message) {
    return Error(Error::Kind::Parse, std::move(message)).because(LanguagesReason::QueryCompile);
}

// Turns a byte offset in the joined text into a row and column counted from 1. For the source
// `(a)` newline `(b`, offset 4 is the start of the second line and is reported as 2:1. Columns
// count bytes, and rows run on across all joined texts.
Error describe_error(std::string_view source, std::uint32_t offset, TSQueryError error) {
    // Keeps the loop and the substr below within the source.
    offset = std::min<std::uint32_t>(offset, static_cast<std::uint32_t>(source.size()));
    std::size_t row = 0;
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (source[i] == '\n') ++row, line_start = i + 1;
    }
    // Extends over the word at the error, so that an unknown node type or field is quoted by name.
    // If the offset stands on another character, such as a parenthesis, nothing is quoted.
    std::size_t word_end = offset;
    while (word_end < source.size() &&
           (std::isalnum(static_cast<unsigned char>(source[word_end])) || source[word_end] == '_' ||
            source[word_end] == '.' || source[word_end] == '?' || source[word_end] == '!')) {
        ++word_end;
    }
    std::string message = fmt::format("Query error at {}:{}. {}", row + 1, offset - line_start + 1, error_name(error));
    if (word_end > offset) message += fmt::format(" {}", source.substr(offset, word_end - offset));
    return query_compile_error(std::move(message));
}

}  // namespace

std::uint32_t CompiledQuery::pattern_count() const { return ts_query_pattern_count(query_.get()); }

// Linear search by id. The name is given without its `@`, and an unknown name gives an empty
// result.
std::optional<std::uint32_t> CompiledQuery::capture_index(std::string_view name) const {
    const std::uint32_t count = ts_query_capture_count(query_.get());
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = 0;
        const char* text = ts_query_capture_name_for_id(query_.get(), i, &length);
        if (std::string_view(text, length) == name) return i;
    }
    return std::nullopt;
}

// text_ids is either empty, and patterns are then labelled by their position in texts, or has one
// id for each text. Any bad text or predicate fails the whole compile; no partly built query is
// returned.
Result<CompiledQuery> CompiledQuery::compile(const TSLanguage* grammar, const std::vector<std::string_view>& texts,
                                             const std::vector<std::size_t>& text_ids) {
    std::string source;
    std::vector<std::uint32_t> offsets;
    for (const std::string_view text : texts) {
        offsets.push_back(static_cast<std::uint32_t>(source.size()));
        source.append(text);
        // The newline keeps the end of one text apart from the start of the next and closes a
        // comment on a text's last line.
        source.push_back('\n');
    }
    std::uint32_t error_offset = 0;
    TSQueryError error = TSQueryErrorNone;
    TSQuery* raw =
        ts_query_new(grammar, source.data(), static_cast<std::uint32_t>(source.size()), &error_offset, &error);
    if (raw == nullptr) return std::unexpected(describe_error(source, error_offset, error));

    CompiledQuery compiled;
    // Ownership passes on before the predicates are read, so the early returns below release the
    // query. Copies of a CompiledQuery share it.
    compiled.query_ = std::shared_ptr<TSQuery>(raw, ts_query_delete);
    const std::uint32_t patterns = ts_query_pattern_count(raw);
    compiled.predicates_.resize(patterns);
    for (std::uint32_t p = 0; p < patterns; ++p) {
        const std::uint32_t start = ts_query_start_byte_for_pattern(raw, p);
        // Finds the first text that starts after the pattern; the one before it holds the pattern.
        // With offsets 0, 20 and 45, a pattern at 20 gets index 2, less one is 1. The first offset
        // is 0, so the subtraction cannot go below zero.
        const auto it = std::upper_bound(offsets.begin(), offsets.end(), start);
        const auto position = static_cast<std::size_t>(std::distance(offsets.begin(), it)) - 1;
        compiled.pattern_texts_.push_back(text_ids.empty() ? position : text_ids.at(position));

        std::uint32_t step_count = 0;
        const TSQueryPredicateStep* steps = ts_query_predicates_for_pattern(raw, p, &step_count);
        std::vector<TSQueryPredicateStep> current;
        // The steps of all the pattern's predicates come as one flat list, with a Done step
        // closing each predicate. Steps are gathered until Done, then translated and cleared for
        // the next.
        for (std::uint32_t s = 0; s < step_count; ++s) {
            if (steps[s].type != TSQueryPredicateStepTypeDone) {
                current.push_back(steps[s]);
                continue;
            }
            auto string_of = [&](const TSQueryPredicateStep& step) {
                std::uint32_t length = 0;
                const char* text = ts_query_string_value_for_id(raw, step.value_id, &length);
                return std::string(text, length);
            };
            // The first step is the operator's name, without the `#` but with the question mark.
            const std::string op = current.empty() ? "" : string_of(current[0]);
            auto bad = [&](std::string_view why) {
                return fail(query_compile_error(fmt::format("Query error at pattern {}. Predicate #{} {}",
                                                            compiled.pattern_texts_.back(), op, why)));
            };
            auto predicate = std::make_shared<Predicate>();
            if (op == "eq?" || op == "not-eq?") {
                predicate->op = op == "eq?" ? Predicate::Op::Eq : Predicate::Op::NotEq;
            } else if (op == "match?") {
                predicate->op = Predicate::Op::Match;
            } else {
                return bad("is not supported");
            }
            // The three steps are the operator, the capture and its argument, as in `#eq? @name
            // "root"`.
            if (current.size() != 3 || current[1].type != TSQueryPredicateStepTypeCapture) {
                return bad("needs a capture and one argument");
            }
            predicate->capture = current[1].value_id;
            if (current[2].type == TSQueryPredicateStepTypeCapture) {
                if (predicate->op == Predicate::Op::Match) return bad("needs a string argument");
                predicate->other_capture = current[2].value_id;
            } else {
                predicate->literal = string_of(current[2]);
                if (predicate->op == Predicate::Op::Match) {
                    // Compiled once here, so an invalid pattern is reported with the query and
                    // matching can use the regex without checking that it is present.
                    auto regex = base::Regex::compile(predicate->literal);
                    if (!regex) return bad("has an invalid pattern: " + regex.error().message);
                    predicate->regex = std::move(*regex);
                }
            }
            compiled.predicates_[p].push_back(std::move(predicate));
            current.clear();
        }
    }
    return compiled;
}

// Each predicate is tested on all captures of the match that carry its id, and one failure rejects
// the match. A predicate whose capture is absent, as an optional one may be, has nothing to test
// and does not reject.
bool CompiledQuery::predicates_hold(const TSQueryMatch& match, std::string_view source) const {
    if (match.pattern_index >= predicates_.size()) return true;
    for (const auto& predicate : predicates_[match.pattern_index]) {
        for (std::uint16_t i = 0; i < match.capture_count; ++i) {
            const TSQueryCapture& capture = match.captures[i];
            if (capture.index != predicate->capture) continue;
            const std::string_view text = capture_text(capture, source);
            bool holds = true;
            switch (predicate->op) {
                case Predicate::Op::Eq:
                case Predicate::Op::NotEq: {
                    bool equal = true;
                    if (predicate->other_capture) {
                        // Compares with the first node under the other id. If the match has none,
                        // equal stays true.
                        for (std::uint16_t j = 0; j < match.capture_count; ++j) {
                            if (match.captures[j].index == *predicate->other_capture) {
                                equal = text == capture_text(match.captures[j], source);
                                break;
                            }
                        }
                    } else {
                        equal = text == predicate->literal;
                    }
                    holds = predicate->op == Predicate::Op::Eq ? equal : !equal;
                    break;
                }
                case Predicate::Op::Match: holds = predicate->regex->search(text); break;
            }
            if (!holds) return false;
        }
    }
    return true;
}

namespace {

using CursorPtr = std::unique_ptr<TSQueryCursor, void (*)(TSQueryCursor*)>;

// Query cursors kept per thread for the next query: a cursor's state lists
// grow to what a file needs and stay allocated. A cursor is taken out while
// it runs, so a query run from inside a match gets one of its own.
class CursorLease {
public:
    CursorLease() : cursor_(take()) {}
    // Also runs when a callback throws, so the cursor goes back to the store either way. The lease
    // must end on the thread that began it, since spare() belongs to the calling thread.
    ~CursorLease() { spare().push_back(std::move(cursor_)); }
    CursorLease(const CursorLease&) = delete;
    CursorLease& operator=(const CursorLease&) = delete;
    TSQueryCursor* get() const { return cursor_.get(); }

private:
    static std::vector<CursorPtr>& spare() {
        // One store for each thread needs no lock; its destructor deletes the cursors when the
        // thread ends.
        thread_local std::vector<CursorPtr> cursors;
        return cursors;
    }
    // Takes the cursor returned last and creates one when the store is empty, as on a thread's
    // first query or inside a callback that runs another query.
    static CursorPtr take() {
        auto& cursors = spare();
        if (cursors.empty()) return CursorPtr(ts_query_cursor_new(), ts_query_cursor_delete);
        CursorPtr cursor = std::move(cursors.back());
        cursors.pop_back();
        return cursor;
    }
    CursorPtr cursor_;
};

}  // namespace

// Calls on_match on the calling thread, in the order the cursor yields matches. The captures array
// belongs to the cursor and is good until the next step, so a callback that keeps captures must
// copy them.
void CompiledQuery::for_each_match(TSNode root, std::string_view source,
                                   const std::function<void(const TSQueryMatch&)>& on_match) const {
    const CursorLease cursor;
    // Restarts the cursor on this query and root, dropping what was left of its previous run.
    ts_query_cursor_exec(cursor.get(), query_.get(), root);
    TSQueryMatch match;
    while (ts_query_cursor_next_match(cursor.get(), &match)) {
        if (predicates_hold(match, source)) on_match(match);
    }
}

}  // namespace quorvane::languages
