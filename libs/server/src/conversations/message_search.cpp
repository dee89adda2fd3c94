/*
 * Searches a project's stored prompts, assistant turns and remembered tool calls, and reads single
 * messages in the same form. search_messages cuts the query into lower-case terms, and best_hits
 * runs the statement of search_sql, whose LIKE patterns are a coarse filter over the raw JSON
 * payload. The text of each remaining row is masked, lower-cased and scored, and BestHits keeps
 * the best ones. read_message_hit takes one row by id and applies the same masking and the same
 * exclusion of home conversations.
 */
#include "quorvane/server/conversations/message_search.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/conversations/rows.hpp"
#include "quorvane/server/conversations/schema.hpp"
#include "quorvane/server/conversations/secret_mask.hpp"
#include "quorvane/server/conversations/tool_call_summary.hpp"
#include "quorvane/server/conversations/remembered_tools.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

// Search hits shorten tool text to this limit, while prompts and turns stay whole there;
// read_message_hit applies the larger limit below to either sort.
constexpr std::size_t kHitToolContentLimit = 4000;
constexpr std::size_t kReadContentLimit = 100000;

// A hit while the search runs: its score and its place in the query's order
// rank it.
struct Candidate {
    std::size_t score = 0;
    // Taken from the row counter in best_hits, so no two candidates share it and ranks_before has
    // no ties.
    std::size_t order = 0;
    MessageHit hit;
};

// Best first: the higher score, then the later time, a known time before
// none, then the query's order (so the result is that of a stable sort).
bool ranks_before(const Candidate& a, const Candidate& b) {
    // With equal scores, a hit at time 200 goes before one at 100, and both go before one without
    // a time.
    if (a.score != b.score) return a.score > b.score;
    const auto& ta = a.hit.timestamp_ms;
    const auto& tb = b.hit.timestamp_ms;
    if (ta.has_value() != tb.has_value()) return ta.has_value();
    if (ta && *ta != *tb) return *ta > *tb;
    return a.order < b.order;
}

// The best `limit` candidates seen so far, the worst of them on top of a heap.
class BestHits {
public:
    // The limit must be at least 1: with 0, would_keep would look at the front of an empty heap.
    // search_messages returns early for 0.
    explicit BestHits(std::size_t limit) : limit_(limit) {}

    // Whether a candidate with these keys would be kept (its text is only
    // built when it would).
    bool would_keep(const Candidate& probe) const {
        // The front is the worst hit kept, so a full heap takes the probe only if it ranks before
        // that one. The probe needs its score, time and order set, nothing else.
        return heap_.size() < limit_ || ranks_before(probe, heap_.front());
    }
    void add(Candidate candidate) {
        heap_.push_back(std::move(candidate));
        // The standard heap puts the greatest element in front, and under ranks_before the
        // greatest is the one that ranks last. Swapping the arguments would drop the best hits
        // instead of the worst.
        std::push_heap(heap_.begin(), heap_.end(), ranks_before);
        if (heap_.size() > limit_) {
            // The heap may hold limit_ + 1 entries for a moment; the worst, possibly the one just
            // added, goes.
            std::pop_heap(heap_.begin(), heap_.end(), ranks_before);
            heap_.pop_back();
        }
    }
    std::vector<MessageHit> take() && {
        // Heap order is not rank order, so the hits are sorted before they are handed out. This
        // moves their contents away, hence the && on the method.
        std::sort(heap_.begin(), heap_.end(), ranks_before);
        std::vector<MessageHit> out;
        out.reserve(heap_.size());
        for (auto& candidate : heap_) out.push_back(std::move(candidate.hit));
        return out;
    }

private:
    std::size_t limit_;
    std::vector<Candidate> heap_;
};

// Full lower-casing, without the case mapper for the common ASCII text.
std::string lower_case(std::string_view text) {
    // One byte outside ASCII sends the whole text to base::to_lower, the mapper search_terms uses,
    // so that text and terms are folded alike.
    if (std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
        return base::to_lower(text);
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Non-overlapping occurrences of `term` in `text`, left to right.
std::size_t count_occurrences(std::string_view text, std::string_view term) {
    std::size_t count = 0;
    // The term must not be empty, or the search would find the same place forever. "aa" occurs
    // twice in "aaaa", since each step skips the whole match.
    for (std::size_t at = text.find(term); at != std::string_view::npos; at = text.find(term, at + term.size()))
        ++count;
    return count;
}

// The sum of the terms' counts, or none when one of them does not occur.
std::optional<std::size_t> score_of(std::string_view lowered, const std::vector<std::string>& terms) {
    // For the terms "foo" and "bar", the text "foo foo bar" scores 2 + 1 = 3, and "foo foo" has no
    // score. A term given twice counts twice.
    std::size_t score = 0;
    for (const auto& term : terms) {
        const std::size_t count = count_occurrences(lowered, term);
        if (count == 0) return std::nullopt;
        score += count;
    }
    return score;
}

// Fixed text and numbered placeholders only: ?1 the project, ?2 the
// conversation left out (when one is), then one pattern per term. SQLite
// hands over the text of prompts and turns (json_extract, as
// message_hit_parts would read it) and the name of tool calls, so only the
// calls of remembered tools are parsed here.
std::string search_sql(bool excluding, std::size_t term_count) {
    // json_valid is tested before json_type, which makes the statement fail on malformed JSON. A
    // prompt or turn without a text string yields NULL in column 6, and row_parts passes over it.
    // The column numbers are used in row_parts and best_hits, so a changed select list must be
    // followed there.
    std::string sql =
        "SELECT m.kind, m.timestamp, m.conversation_id, c.title, m.id, c.model_selection, "
        "CASE WHEN m.kind = 'tool_call' THEN m.payload "
        "WHEN json_valid(m.payload) AND json_type(m.payload, '$.text') = 'text' THEN json_extract(m.payload, '$.text') "
        "END, "
        "CASE WHEN m.kind = 'tool_call' AND json_valid(m.payload) AND json_type(m.payload, '$.name') = 'text' "
        "THEN json_extract(m.payload, '$.name') END "
        "FROM messages m JOIN conversations c ON c.id = m.conversation_id "
        "WHERE m.project_id = ?1 AND c.project_id = ?1 AND m.kind IN ('user_prompt', 'assistant_turn', 'tool_call')";
    // With a conversation left out and two terms, it is ?2 and the patterns are ?3 and ?4; without
    // one, the patterns are ?2 and ?3. best_hits must bind in this same order.
    int next = 2;
    if (excluding) sql += " AND m.conversation_id <> ?" + std::to_string(next++);
    for (std::size_t i = 0; i < term_count; ++i)
        sql += " AND m.payload LIKE ?" + std::to_string(next++) + " ESCAPE '\\'";
    return sql;
}

bool in_home_conversation(const std::optional<std::string>& model_selection) {
    return model_selection && home_flag(*model_selection);
}

// The searchable parts of one row of search_sql.
Result<std::optional<MessageHitParts>> row_parts(const base::Statement& row, const RememberedTools& remembered) {
    const auto kind = QV_TRY(text_column(row, 0));
    auto text = QV_TRY(optional_text_column(row, 6));
    // For a tool call this column holds the whole payload, which message_hit_parts parses at the
    // end once the name has passed.
    if (!text) return std::optional<MessageHitParts>();
    if (kind == "user_prompt") return std::optional(MessageHitParts{"user", std::move(*text), std::nullopt});
    if (kind == "assistant_turn") return std::optional(MessageHitParts{"assistant", std::move(*text), std::nullopt});
    const auto name = QV_TRY(optional_text_column(row, 7));
    if (!name || !is_remembered_tool_call(remembered, *name)) return std::optional<MessageHitParts>();
    return message_hit_parts(*text, kind, remembered);
}

Result<std::vector<MessageHit>> best_hits(base::Connection& conn, const ConversationPaths& paths,
                                          const std::vector<std::string>& terms,
                                          std::optional<std::string_view> exclude, std::size_t limit,
                                          const RememberedTools& remembered) {
    // The statement text varies with the number of terms and with the exclusion.
    auto rows = QV_TRY_DB(conn.prepare_uncached(search_sql(exclude.has_value(), terms.size())));
    int next = 1;
    QV_TRY_DB(rows.bind(next++, paths.project_id));
    if (exclude) QV_TRY_DB(rows.bind(next++, *exclude));
    for (const auto& term : terms) QV_TRY_DB(rows.bind(next++, term_like_pattern(term)));

    BestHits best(limit);
    // A row kept before the studio knew a secret it quotes is read (and so found) without it.
    const ShownSecrets shown;
    // Remembers the verdict per conversation, so its model selection is parsed once and not for
    // each matching message.
    std::map<std::string, bool, std::less<>> home_conversations;
    // The counter also moves on for rows that are passed over; gaps do no harm, since just the
    // relative order counts.
    for (std::size_t order = 0; QV_TRY_DB(rows.step()); ++order) {
        const std::string conversation_id = QV_TRY_DB(text_column(rows, 2));
        auto home = home_conversations.find(conversation_id);
        if (home == home_conversations.end())
            home = home_conversations
                       .emplace(conversation_id, in_home_conversation(QV_TRY_DB(optional_text_column(rows, 5))))
                       .first;
        if (home->second) continue;
        auto parts = QV_TRY_DB(row_parts(rows, remembered));
        if (!parts) continue;
        parts->content = shown.text(std::move(parts->content));
        // This is the real test. LIKE saw the raw payload, so the term "text" matches through the
        // key of that name even when the message does not contain the word.
        const auto score = score_of(lower_case(parts->content), terms);
        if (!score) continue;
        Candidate candidate{*score, order, {}};
        candidate.hit.timestamp_ms = QV_TRY_DB(optional_integer_column(rows, 1));
        if (!best.would_keep(candidate)) continue;
        MessageHit& hit = candidate.hit;
        hit.conversation_id = conversation_id;
        hit.message_id = QV_TRY_DB(text_column(rows, 4));
        hit.conversation_title = shown.text(QV_TRY_DB(text_column(rows, 3)));
        hit.role = std::move(parts->role);
        // The cut comes after scoring, so a tool hit may owe its score to words beyond the part
        // shown.
        hit.content = parts->tool_name ? cut_text(parts->content, kHitToolContentLimit) : std::move(parts->content);
        hit.tool_name = std::move(parts->tool_name);
        best.add(std::move(candidate));
    }
    return std::move(best).take();
}

std::optional<MessageHitParts> text_parts(const JsonValue& payload, const char* role) {
    auto text = payload.find("text");
    if (text == payload.end() || !text->is_string()) return std::nullopt;
    return MessageHitParts{role, text->get<std::string>(), std::nullopt};
}

}  // namespace

void to_json(base::OrderedJson& out, const MessageHit& hit) {
    out = base::OrderedJson::object();
    out["conversation_id"] = hit.conversation_id;
    out["message_id"] = hit.message_id;
    out["conversation_title"] = hit.conversation_title;
    out["role"] = hit.role;
    out["timestamp_ms"] = hit.timestamp_ms ? base::OrderedJson(*hit.timestamp_ms) : base::OrderedJson(nullptr);
    out["content"] = hit.content;
    // The key is left out for prompts and turns, whereas an unknown time is written as null.
    if (hit.tool_name) out["tool_name"] = *hit.tool_name;
}

std::optional<MessageHitParts> message_hit_parts(std::string_view payload, std::optional<std::string_view> kind,
                                                 const RememberedTools& remembered) {
    // A missing kind, malformed JSON, an unknown kind and a tool that is not remembered all give
    // none rather than an error.
    if (!kind) return std::nullopt;
    auto parsed = base::parse_json(payload);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    if (*kind == "user_prompt") return text_parts(*parsed, "user");
    if (*kind == "assistant_turn") return text_parts(*parsed, "assistant");
    if (*kind != "tool_call") return std::nullopt;
    auto name = parsed->find("name");
    if (name == parsed->end() || !name->is_string()) return std::nullopt;
    if (!is_remembered_tool_call(remembered, name->get_ref<const std::string&>())) return std::nullopt;
    auto summary = summarize_tool_call(*parsed);
    if (!summary) return std::nullopt;
    return MessageHitParts{"tool", std::move(summary->text), std::move(summary->name)};
}

std::vector<std::string> search_terms(std::string_view query) {
    std::vector<std::string> terms;
    for (std::string_view piece : base::split_unicode_whitespace(query)) terms.push_back(base::to_lower(piece));
    return terms;
}

// Builds a LIKE pattern that is looser than the term, because the payload is JSON text and
// SQLite's LIKE folds case for ASCII letters only. Characters that JSON may escape, and those
// outside ASCII, become a % gap. For example, "ok" gives "%o_%".
std::string term_like_pattern(std::string_view term) {
    std::string pattern = "%";
    auto gap = [&] {
        // Avoids doubled wildcards, but a % after a backslash is a literal one and still needs a
        // gap. The term "a%" becomes "%a\%%".
        if (pattern.back() != '%' || (pattern.size() > 1 && pattern[pattern.size() - 2] == '\\')) pattern += '%';
    };
    for (std::size_t i = 0; i < term.size(); ++i) {
        const auto c = static_cast<unsigned char>(term[i]);
        if (c >= 0x80 || c < 0x20 || c == '"' || c == '\\' || c == '(' || c == ')') {
            gap();
        } else if (c == 'k' || (c == 'i' && term.substr(i + 1).starts_with("\xcc\x87"))) {
            pattern += '_';
        } else {
            if (c == '%' || c == '_') pattern += '\\';
            pattern += static_cast<char>(c);
        }
    }
    gap();
    return pattern;
}

Result<std::vector<MessageHit>> search_messages(const stdfs::path& root, std::string_view query,
                                                std::optional<std::string_view> exclude, std::size_t limit,
                                                const RememberedTools& remembered) {
    std::vector<MessageHit> out;
    const std::vector<std::string> terms = search_terms(query);
    // The path is resolved before the empty cases are sorted out, so a failure there is reported
    // even for a blank query.
    const ConversationPaths paths = QV_TRY(conversations_db_path(root));
    if (limit == 0 || terms.empty()) return out;
    if (!QV_TRY(conversation_data_present(paths))) return out;
    base::Connection conn = QV_TRY(open_conversations_db(paths));
    return best_hits(conn, paths, terms, exclude, limit, remembered);
}

Result<std::optional<MessageHit>> read_message_hit(const stdfs::path& root, std::string_view message_id,
                                                   const RememberedTools& remembered) {
    const ConversationPaths paths = QV_TRY(conversations_db_path(root));
    // A malformed id is an error, while a well-formed one that finds nothing gives an empty
    // optional.
    QV_TRY(plain_file_name(message_id));
    if (!QV_TRY(conversation_data_present(paths))) return std::optional<MessageHit>();
    base::Connection conn = QV_TRY(open_conversations_db(paths));
    auto row = QV_TRY_DB(read_message_with_conversation(conn, message_id, paths.project_id));
    // A message of a home conversation is answered just like one that does not exist.
    if (!row || in_home_conversation(row->model_selection)) return std::optional<MessageHit>();
    auto parts = message_hit_parts(row->payload, row->kind, remembered);
    if (!parts) return std::optional<MessageHit>();
    const ShownSecrets shown;
    parts->content = shown.text(std::move(parts->content));
    MessageHit hit;
    hit.conversation_id = std::move(row->conversation_id);
    hit.message_id = std::string(message_id);
    hit.conversation_title = shown.text(std::move(row->title));
    hit.role = std::move(parts->role);
    hit.timestamp_ms = row->timestamp;
    hit.content = cut_text(parts->content, kReadContentLimit);
    hit.tool_name = std::move(parts->tool_name);
    return std::optional(std::move(hit));
}

}  // namespace quorvane::server
