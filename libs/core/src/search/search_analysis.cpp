// Analysers of the full-text index and the FTS5 tokenizer that applies them.
#include "search/search_analysis.hpp"

#include "quorvane/base/text.hpp"

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quorvane::core::detail {

namespace {

// ASCII is decided without asking ICU. Underscore and punctuation are not word characters, so they
// separate tokens.
bool is_word_char(UChar32 c) {
    if (c < 0) return false;  // invalid byte
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    }
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Every document goes through here twice when it changes (FTS5 reads the
// old text again to take its terms out), so an ASCII run is lowered into a
// buffer on the stack rather than a string of its own.
template <typename Sink>
void emit_lowered(std::string_view token, std::size_t start, std::size_t end, Sink& sink) {
    // The buffer is large enough only because close_run drops longer runs before calling; another
    // caller has to keep the same bound.
    char lowered[kMaxTokenBytes];
    for (std::size_t i = 0; i < token.size(); ++i) {
        const char ch = token[i];
        if (static_cast<unsigned char>(ch) >= 0x80) {
            // The first non-ASCII byte discards the partly filled buffer and lowers the whole
            // token as Unicode. That can change its byte length, which is why start and end are
            // passed along as offsets in the source text.
            sink(std::string_view(base::to_lower(token)), start, end);
            return;
        }
        lowered[i] = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    sink(std::string_view(lowered, token.size()), start, end);
}

// Cuts the text into runs of word characters, with run_start at -1 while no run is open. "Foo_bar
// 42" gives foo at 0-3, bar at 4-7 and 42 at 8-10, the end being exclusive.
template <typename Sink>
void for_each_standard_token(std::string_view text, Sink& sink) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    std::int32_t run_start = -1;
    const auto close_run = [&](std::int32_t at) {
        const auto size = static_cast<std::size_t>(at - run_start);
        // A run over the limit is left out whole, not shortened, and the scan goes on after it.
        if (size <= kMaxTokenBytes) {
            emit_lowered(text.substr(static_cast<std::size_t>(run_start), size), static_cast<std::size_t>(run_start),
                         static_cast<std::size_t>(at), sink);
        }
        run_start = -1;
    };
    while (i < length) {
        // Kept from before the character is read, since reading moves i past it; this is where a
        // run starts or, at a separator, ends.
        const std::int32_t at = i;
        UChar32 c = bytes[i];
        if (c < 0x80) {
            ++i;
        } else {
            // Ill-formed UTF-8 makes c negative, so it ends a run like any separator.
            U8_NEXT(bytes, i, length, c);
        }
        if (is_word_char(c)) {
            if (run_start < 0) run_start = at;
            continue;
        }
        if (run_start >= 0) close_run(at);
    }
    // A text that ends inside a word has no separator to close its last run.
    if (run_start >= 0) close_run(length);
}

// A field starting with the marker becomes one token, marker included, with neither lowering nor
// the length limit applied.
template <typename Sink>
void for_each_field_token(std::string_view text, Sink& sink) {
    if (!text.empty() && text.front() == kRawMarker) {
        sink(text, 0, text.size());
        return;
    }
    for_each_standard_token(text, sink);
}

// ---- the FTS5 side ----

int create_tokenizer(void*, const char**, int, Fts5Tokenizer** out) {
    // Stateless: any non-null handle will do.
    static int instance = 0;
    *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
    return SQLITE_OK;
}

// The handle is the address of a static, so there is nothing to release.
void delete_tokenizer(Fts5Tokenizer*) {}

int tokenize(Fts5Tokenizer*, void* fts_context, int /*flags*/, const char* text, int length,
             int (*emit)(void*, int, const char*, int, int, int)) {
    if (length <= 0 || text == nullptr) return SQLITE_OK;
    int rc = SQLITE_OK;
    auto sink = [&](std::string_view token, std::size_t start, std::size_t end) {
        // The walk over the text cannot be stopped from here, so after a failed emit the remaining
        // tokens are ignored and the first error code is the one returned to FTS5.
        if (rc != SQLITE_OK) return;
        rc = emit(fts_context, 0, token.data(), static_cast<int>(token.size()), static_cast<int>(start),
                  static_cast<int>(end));
    };
    for_each_field_token(std::string_view(text, static_cast<std::size_t>(length)), sink);
    return rc;
}

}  // namespace

void analyse_standard(std::string_view text, const TokenSink& sink) { for_each_standard_token(text, sink); }

void analyse_field(std::string_view text, const TokenSink& sink) { for_each_field_token(text, sink); }

// The tokenizer is known only to the connection it is registered on, so each connection that uses
// the index needs this call.
Status register_tokenizer(sqlite3* db) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) {
        return fail(search_error(std::string("FTS5 is not available: ") + sqlite3_errmsg(db)));
    }
    fts5_api* api = nullptr;
    // FTS5 hands out its API by writing through this bound pointer when the statement is stepped.
    // The type string has to match exactly, or api stays null, which the check after finalizing
    // catches.
    sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (api == nullptr || api->iVersion < 2) {
        return fail(search_error("FTS5 is not available in this SQLite"));
    }
    fts5_tokenizer tokenizer{create_tokenizer, delete_tokenizer, tokenize};
    // FTS5 copies the struct of callbacks, so a local one is enough. The callbacks use no context,
    // hence the null user data and destructor.
    if (api->xCreateTokenizer(api, kTokenizerName, nullptr, &tokenizer, nullptr) != SQLITE_OK) {
        return fail(search_error(std::string("Cannot register the tokenizer: ") + sqlite3_errmsg(db)));
    }
    return {};
}

}  // namespace quorvane::core::detail
