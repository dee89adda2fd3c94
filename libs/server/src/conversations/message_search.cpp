#include "quorvane/server/conversations/message_search.hpp"

#include <algorithm>
#include <utility>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/conversations/rows.hpp"
#include "quorvane/server/conversations/schema.hpp"
#include "quorvane/server/conversations/tool_call_summary.hpp"
#include "quorvane/server/records/shared_helpers.hpp"

namespace quorvane::server {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHitToolContentLimit = 4000;
constexpr std::size_t kReadContentLimit = 100000;

struct ScoredHit {
    MessageHit hit;
    std::size_t score = 0;
};

// Non-overlapping occurrences of `term` in `text`, left to right.
std::size_t count_occurrences(std::string_view text, std::string_view term) {
    std::size_t count = 0;
    for (std::size_t at = text.find(term); at != std::string_view::npos; at = text.find(term, at + term.size()))
        ++count;
    return count;
}

// The sum of the terms' counts, or none when one of them does not occur.
std::optional<std::size_t> score_of(std::string_view lowered, const std::vector<std::string>& terms) {
    std::size_t score = 0;
    for (const auto& term : terms) {
        const std::size_t count = count_occurrences(lowered, term);
        if (count == 0) return std::nullopt;
        score += count;
    }
    return score;
}

// Fixed text and numbered placeholders only: ?1 the project, ?2 the
// conversation left out (when one is), then one pattern per term.
std::string search_sql(bool excluding, std::size_t term_count) {
    std::string sql =
        "SELECT m.payload, m.kind, m.timestamp, m.conversation_id, c.title, m.id, c.model_selection "
        "FROM messages m JOIN conversations c ON c.id = m.conversation_id "
        "WHERE m.project_id = ?1 AND c.project_id = ?1 AND m.kind IN ('user_prompt', 'assistant_turn', 'tool_call')";
    int next = 2;
    if (excluding) sql += " AND m.conversation_id <> ?" + std::to_string(next++);
    for (std::size_t i = 0; i < term_count; ++i) sql += " AND m.payload LIKE ?" + std::to_string(next++) + " ESCAPE '\\'";
    return sql;
}

bool in_home_conversation(const std::optional<std::string>& model_selection) {
    return model_selection && home_flag(*model_selection);
}

// Best first: the higher score, then the later time, a known time before none;
// stable, so equal hits keep the order the query gave.
void rank(std::vector<ScoredHit>& hits) {
    std::stable_sort(hits.begin(), hits.end(), [](const ScoredHit& a, const ScoredHit& b) {
        if (a.score != b.score) return a.score > b.score;
        const auto& ta = a.hit.timestamp_ms;
        const auto& tb = b.hit.timestamp_ms;
        if (ta.has_value() != tb.has_value()) return ta.has_value();
        return ta && *ta > *tb;
    });
}

ConversationResult<std::vector<ScoredHit>> scored_hits(base::Connection& conn, const ConversationPaths& paths,
                                                       const std::vector<std::string>& terms,
                                                       std::optional<std::string_view> exclude,
                                                       const RememberedTools& remembered) {
    auto rows = QV_TRY(conn.prepare_uncached(search_sql(exclude.has_value(), terms.size())));
    int next = 1;
    QV_TRY(rows.bind(next++, paths.project_id));
    if (exclude) QV_TRY(rows.bind(next++, *exclude));
    for (const auto& term : terms) QV_TRY(rows.bind(next++, term_like_pattern(term)));

    std::vector<ScoredHit> hits;
    while (QV_TRY(rows.step())) {
        if (in_home_conversation(QV_TRY(optional_text_column(rows, 6)))) continue;
        const std::string payload = QV_TRY(text_column(rows, 0));
        const auto kind = QV_TRY(optional_text_column(rows, 1));
        auto parts = message_hit_parts(payload, kind, remembered);
        if (!parts) continue;
        const auto score = score_of(base::to_lower(parts->content), terms);
        if (!score) continue;
        ScoredHit scored;
        scored.score = *score;
        MessageHit& hit = scored.hit;
        hit.conversation_id = QV_TRY(text_column(rows, 3));
        hit.message_id = QV_TRY(text_column(rows, 5));
        hit.conversation_title = QV_TRY(text_column(rows, 4));
        hit.role = std::move(parts->role);
        hit.timestamp_ms = QV_TRY(optional_integer_column(rows, 2));
        hit.content = parts->tool_name ? cut_text(parts->content, kHitToolContentLimit) : std::move(parts->content);
        hit.tool_name = std::move(parts->tool_name);
        hits.push_back(std::move(scored));
    }
    return hits;
}

std::optional<MessageHitParts> text_parts(const JsonValue& payload, const char* role) {
    auto text = payload.find("text");
    if (text == payload.end() || !text->is_string()) return std::nullopt;
    return MessageHitParts{role, text->get<std::string>(), std::nullopt};
}

}  // namespace

void to_json(OrderedJson& out, const MessageHit& hit) {
    out = OrderedJson::object();
    out["conversation_id"] = hit.conversation_id;
    out["message_id"] = hit.message_id;
    out["conversation_title"] = hit.conversation_title;
    out["role"] = hit.role;
    out["timestamp_ms"] = hit.timestamp_ms ? OrderedJson(*hit.timestamp_ms) : OrderedJson(nullptr);
    out["content"] = hit.content;
    if (hit.tool_name) out["tool_name"] = *hit.tool_name;
}

std::optional<MessageHitParts> message_hit_parts(std::string_view payload, std::optional<std::string_view> kind,
                                                 const RememberedTools& remembered) {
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

std::string term_like_pattern(std::string_view term) {
    std::string pattern = "%";
    auto gap = [&] {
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

ConversationResult<std::vector<MessageHit>> search_messages(const fs::path& root, std::string_view query,
                                                            std::optional<std::string_view> exclude,
                                                            std::size_t limit, const RememberedTools& remembered) {
    std::vector<MessageHit> out;
    const std::vector<std::string> terms = search_terms(query);
    const ConversationPaths paths = QV_TRY(conversations_db_path(root));
    if (limit == 0 || terms.empty()) return out;
    if (!QV_TRY(conversation_data_present(paths))) return out;
    base::Connection conn = QV_TRY(open_conversations_db(paths));
    std::vector<ScoredHit> hits = QV_TRY(scored_hits(conn, paths, terms, exclude, remembered));
    rank(hits);
    const std::size_t count = std::min(limit, hits.size());
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) out.push_back(std::move(hits[i].hit));
    return out;
}

ConversationResult<std::optional<MessageHit>> read_message_hit(const fs::path& root, std::string_view message_id,
                                                               const RememberedTools& remembered) {
    const ConversationPaths paths = QV_TRY(conversations_db_path(root));
    QV_TRY(plain_file_name(message_id));
    if (!QV_TRY(conversation_data_present(paths))) return std::optional<MessageHit>();
    base::Connection conn = QV_TRY(open_conversations_db(paths));
    auto row = QV_TRY(read_message_with_conversation(conn, message_id, paths.project_id));
    if (!row || in_home_conversation(row->model_selection)) return std::optional<MessageHit>();
    auto parts = message_hit_parts(row->payload, row->kind, remembered);
    if (!parts) return std::optional<MessageHit>();
    MessageHit hit;
    hit.conversation_id = std::move(row->conversation_id);
    hit.message_id = std::string(message_id);
    hit.conversation_title = std::move(row->title);
    hit.role = std::move(parts->role);
    hit.timestamp_ms = row->timestamp;
    hit.content = cut_text(parts->content, kReadContentLimit);
    hit.tool_name = std::move(parts->tool_name);
    return std::optional(std::move(hit));
}

}  // namespace quorvane::server
