/*
 * Defines how conversation records, query parameters and answers are read and written, and how
 * JSON is prepared for the database. The RecordForm tables list the members of each record, and
 * the from_json, read and to_json functions work through them. Incoming records first pass through
 * record_object, which also accepts the array form. On the way into storage stored_json_text and
 * stored_text mask secrets, and parse_stored_json can mask again on the way out, for secrets that
 * became known later.
 */
#include "quorvane/server/conversations/records.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <span>

#include "quorvane/base/json.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/conversations/secret_mask.hpp"
#include "quorvane/server/user_state/stored_values.hpp"

namespace quorvane::server {

namespace {

// The names and their order match the RecordForm of StoredConversation below. record_object hands
// this list over for records in array form, so a new member belongs in both places, at the same
// position. revision is missing here because the file form does not carry it.
constexpr std::array<std::string_view, 11> kStoredFields{"id",
                                                         "title",
                                                         "created_at",
                                                         "updated_at",
                                                         "messages",
                                                         "usage",
                                                         "cli_conversation_id",
                                                         "model_selection",
                                                         "source",
                                                         "session_number",
                                                         "platform"};
// Matches the RecordForm of ConversationInput in names and order. Unlike a stored record, an input
// has no id, source or session number, but it may carry a revision.
constexpr std::array<std::string_view, 9> kInputFields{"title",           "created_at", "updated_at",
                                                       "messages",        "usage",      "cli_conversation_id",
                                                       "model_selection", "platform",   "revision"};

// A list that defaults to empty when absent; null is refused like any other
// value that is not a list.
Result<std::vector<JsonValue>> read_messages(const base::OrderedJson& object, std::string_view name) {
    std::vector<JsonValue> out;
    const base::OrderedJson* list = QV_TRY(base::find_member_as(object, name, base::Presence::Defaulted));
    // A null pointer means the member is absent. A member that is present but null gets past this
    // line and fails the array test below.
    if (!list) return out;
    if (!list->is_array())
        return std::unexpected(base::member_type_error(*list, "a sequence", base::json_member_path(object, name)));
    out.reserve(list->size());
    for (const auto& element : *list) out.emplace_back(element);
    return out;
}

// The writing half of read_messages; an empty list is written as [] and not left out.
base::OrderedJson messages_json(const std::vector<JsonValue>& messages) {
    base::OrderedJson out = base::OrderedJson::array();
    for (const auto& message : messages) out.push_back(base::OrderedJson(message));
    return out;
}

// Any value kept whole; absent or null is none.
Result<std::optional<JsonValue>> read_document(const base::OrderedJson& object, std::string_view name) {
    auto value =
        QV_TRY(base::form::member_field<std::optional<base::OrderedJson>>(object, name, base::Presence::Optional));
    if (!value) return std::optional<JsonValue>();
    return std::optional<JsonValue>(JsonValue(*value));
}

// Gives null for none. Where the field is marked Omit the member is left out instead, as for usage
// and model_selection of a stored conversation.
base::OrderedJson document_json(const std::optional<JsonValue>& document) {
    return document ? base::OrderedJson(*document) : base::OrderedJson(nullptr);
}

}  // namespace

}  // namespace quorvane::server

namespace quorvane::base::form {

// The file form; the answers add `revision` after it.
template <>
struct RecordForm<server::StoredConversation> {
    using R = server::StoredConversation;
    static constexpr std::string_view expecting = "struct StoredConversation";
    // Each entry ties a member to its JSON name. messages, usage and model_selection also name
    // their own pair of read and write functions, because they are kept as free JSON.
    static constexpr std::array fields{
        field<&R::id>("id", Req),
        field<&R::title>("title", Req),
        field<&R::created_at>("created_at", Req),
        field<&R::updated_at>("updated_at", Req),
        field<&R::messages, server::read_messages, server::messages_json>("messages", Def),
        field<&R::usage, server::read_document, server::document_json>("usage", Opt, Omit),
        field<&R::cli_conversation_id>("cli_conversation_id", Opt, Omit),
        field<&R::model_selection, server::read_document, server::document_json>("model_selection", Opt, Omit),
        field<&R::source>("source", Opt, Omit),
        field<&R::session_number>("session_number", Opt, Omit),
        field<&R::platform>("platform", Def),
    };
};

// The title is the one required member. messages may be absent and is then empty, and the others
// are optional, so a caller can send a title alone.
template <>
struct RecordForm<server::ConversationInput> {
    using R = server::ConversationInput;
    static constexpr std::string_view expecting = "struct ConversationInput";
    static constexpr std::array fields{
        field<&R::title>("title", Req),
        field<&R::created_at>("created_at", Opt),
        field<&R::updated_at>("updated_at", Opt),
        field<&R::messages, server::read_messages, server::messages_json>("messages", Def),
        field<&R::usage, server::read_document, server::document_json>("usage", Opt),
        field<&R::cli_conversation_id>("cli_conversation_id", Opt),
        field<&R::model_selection, server::read_document, server::document_json>("model_selection", Opt),
        field<&R::platform>("platform", Opt),
        field<&R::revision>("revision", Opt),
    };
};

template <>
struct RecordForm<server::SessionCounter> {
    static constexpr std::string_view expecting = "struct SessionCounter";
    static constexpr std::array fields{
        field<&server::SessionCounter::next>("next", Req),
    };
};

// The answers below are only written; absent optional members are left out
// unless said otherwise.
template <>
struct RecordForm<server::ConversationSummary> {
    using R = server::ConversationSummary;
    static constexpr std::string_view expecting = "struct ConversationSummary";
    static constexpr std::array fields{
        field<&R::id>("id", Req),
        field<&R::title>("title", Req),
        field<&R::created_at>("created_at", Req),
        field<&R::updated_at>("updated_at", Req),
        field<&R::turn_count>("turn_count", Req),
        field<&R::source>("source", Opt, Omit),
        field<&R::session_number>("session_number", Opt, Omit),
        field<&R::platform>("platform", Req),
        field<&R::last_prompt_at>("last_prompt_at", Opt, Omit),
    };
};

template <>
struct RecordForm<server::ConversationSaved> {
    using R = server::ConversationSaved;
    static constexpr std::string_view expecting = "struct ConversationSaved";
    static constexpr std::array fields{
        field<&R::id>("id", Req),
        field<&R::updated_at>("updated_at", Req),
        field<&R::session_number>("session_number", Opt, Omit),
        field<&R::revision>("revision", Req),
    };
};

// error, finished_at_ms and last_title are null when absent.
template <>
struct RecordForm<server::IngestRun> {
    using R = server::IngestRun;
    static constexpr std::string_view expecting = "struct IngestRun";
    // protected_count has a name of its own since "protected" is a C++ keyword; the JSON key is
    // still "protected". Of the four optional members, cost_usd is the one left out when absent.
    static constexpr std::array fields{
        field<&R::id>("id", Req),
        field<&R::status>("status", Req),
        field<&R::total>("total", Req),
        field<&R::done>("done", Req),
        field<&R::slept>("slept", Req),
        field<&R::skipped>("skipped", Req),
        field<&R::failed>("failed", Req),
        field<&R::created>("created", Req),
        field<&R::updated>("updated", Req),
        field<&R::protected_count>("protected", Req),
        field<&R::error>("error", Opt),
        field<&R::started_at_ms>("started_at_ms", Req),
        field<&R::finished_at_ms>("finished_at_ms", Opt),
        field<&R::last_title>("last_title", Opt),
        field<&R::input_tokens>("input_tokens", Req),
        field<&R::output_tokens>("output_tokens", Req),
        field<&R::cost_usd>("cost_usd", Opt, Omit),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

// The members are read from the object record_object returns, so the object and array forms meet
// the same checks from here on.
Result<StoredConversation> StoredConversation::from_json(const base::OrderedJson& value) {
    const base::OrderedJson object = QV_TRY(record_object(value, "StoredConversation", kStoredFields));
    return base::form::read_members<StoredConversation>(object);
}

Result<StoredConversation> StoredConversation::read(std::string_view text) {
    return from_json(QV_TRY(base::parse_json_checked(text, kStoredFields)));
}

void to_json(base::OrderedJson& out, const StoredConversation& record) {
    out = base::form::to_ordered_json(record);
    // Added by hand after the file form, because the RecordForm does not list it. from_json
    // therefore does not take a revision from the JSON, even when this function wrote it.
    out["revision"] = record.revision;
}

Result<ConversationInput> ConversationInput::from_json(const base::OrderedJson& value) {
    const base::OrderedJson object = QV_TRY(record_object(value, "ConversationInput", kInputFields));
    return base::form::read_members<ConversationInput>(object);
}

// Parses the text with the input's own field list, then shares the path of from_json.
Result<ConversationInput> ConversationInput::read(std::string_view text) {
    return from_json(QV_TRY(base::parse_json_checked(text, kInputFields)));
}

// Both parameters are optional. The SearchQuery overload calls this one for its scope.
void read_query(net::QueryReader& reader, PlaceQuery& query) {
    reader.optional("project", query.project);
    reader.optional("place", query.place);
}

// The result lies between 1 and 20: no limit gives 6, 0 gives 1, 7 stays 7 and 50 becomes 20.
std::size_t SearchQuery::effective_limit() const {
    constexpr std::size_t kDefault = 6;
    constexpr std::size_t kMost = 20;
    if (!limit) return kDefault;
    if (*limit == 0) return 1;
    // The cap is applied in 64 bits before the cast, so a huge value cannot wrap to a small one
    // where size_t is narrower.
    return static_cast<std::size_t>(std::min<std::uint64_t>(*limit, kMost));
}

void read_query(net::QueryReader& reader, SearchQuery& query) {
    reader.required("q", query.q);
    // project and place are read from the same flat query string as q, although they land in the
    // nested scope.
    read_query(reader, query.scope);
    reader.optional("exclude", query.exclude);
    reader.optional("limit", query.limit);
}

// Splits the list at commas, trims each piece and drops blank ones, so " a, ,b," gives "a" and
// "b". Order and duplicates are kept. An absent parameter and an empty one both give an empty
// list.
std::vector<std::string> AgentsQuery::live_ids() const {
    std::vector<std::string> ids;
    if (!live) return ids;
    std::string_view rest = *live;
    while (true) {
        const std::size_t comma = rest.find(',');
        // Without a further comma, substr(0, npos) takes the whole rest; the last piece is thus
        // handled before the loop ends.
        std::string_view piece = base::trim_unicode_whitespace(rest.substr(0, comma));
        if (!piece.empty()) ids.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return ids;
}

void read_query(net::QueryReader& reader, AgentsQuery& query) {
    reader.optional("project", query.project);
    reader.optional("place", query.place);
    reader.optional("live", query.live);
}

// The counter is a record with the single required member next, as in {"next": 7}.
Result<SessionCounter> SessionCounter::read(std::string_view text) {
    static constexpr std::array<std::string_view, 1> kFields{"next"};
    const base::OrderedJson object = QV_TRY(base::read_record(text, kFields, "struct SessionCounter"));
    return base::form::read_members<SessionCounter>(object);
}

void to_json(base::OrderedJson& out, const SessionCounter& record) { out = base::form::to_ordered_json(record); }

void to_json(base::OrderedJson& out, const ConversationSummary& record) { out = base::form::to_ordered_json(record); }

void to_json(base::OrderedJson& out, const ConversationSaved& record) { out = base::form::to_ordered_json(record); }

// Picks the agent out of a model selection's JSON text. Malformed text, a missing agent and an id
// that is blank or not a string all give none, not an error.
std::optional<MemoryAgent> memory_agent_from_value(std::string_view model_selection) {
    auto value = base::parse_json(model_selection);
    if (!value || !value->is_object()) return std::nullopt;
    auto agent = value->find("memoryAgent");
    if (agent == value->end() || !agent->is_object()) return std::nullopt;
    auto id = agent->find("id");
    if (id == agent->end() || !id->is_string()) return std::nullopt;
    const std::string trimmed(base::trim_unicode_whitespace(id->get_ref<const std::string&>()));
    if (trimmed.empty()) return std::nullopt;
    auto name = agent->find("name");
    // The id is trimmed while a given name is kept as it is. Without a name string the id stands
    // in: {"memoryAgent": {"id": " a1 "}} gives "a1" for both.
    return MemoryAgent{trimmed, name != agent->end() && name->is_string() ? name->get<std::string>() : trimmed};
}

void to_json(base::OrderedJson& out, const IngestRun& record) { out = base::form::to_ordered_json(record); }

// Returns a record as an object, whichever of the two forms it came in. Other values, such as a
// string or null, are refused with a type error naming the record.
Result<base::OrderedJson> record_object(const base::OrderedJson& value, std::string_view record,
                                        std::span<const std::string_view> fields) {
    if (!value.is_object() && !value.is_array())
        return std::unexpected(base::invalid_type(value, "struct " + std::string(record)));
    // The copy keeps the places of the original's values for the readers' failures.
    base::OrderedJson copy = value;
    base::json_place_copy(value, copy);
    if (copy.is_object()) return copy;
    return base::json_record_from_array(std::move(copy), "struct " + std::string(record), fields);
}

std::string stored_json_text(const JsonValue& value) {
    // The text is built first as a cheap test, and in the usual case it is already the result.
    // Otherwise a copy of the value is masked and written out again, which keeps the JSON escaping
    // right and the caller's value unchanged.
    std::string text = compact_json_text(value);
    // Only a text that may quote one (a head of a secret is enough) is masked, from the value.
    const ShownSecrets shown;
    if (!shown.may_quote(text)) return text;
    JsonValue masked = value;
    shown.json(masked);
    return compact_json_text(masked);
}

// For plain text columns. JSON goes through stored_json_text, which masks inside the parsed value.
std::string stored_text(std::string text) { return without_studio_secrets(std::move(text)); }

std::optional<std::string> stored_text(std::optional<std::string> text) {
    // None stays none; an empty text is still a text and takes the same path as any other.
    if (text) text = without_studio_secrets(std::move(*text));
    return text;
}

// Malformed text gives an Other error whose prefix tells that stored data, not a request, was at
// fault.
Result<JsonValue> parse_stored_json(std::string_view text) {
    auto value = base::parse_json(text);
    if (!value) return std::unexpected(Error(Error::Kind::Other, "parse stored json: " + value.error().message));
    return std::move(*value);
}

// The caller passes the secrets in, so one ShownSecrets can serve many rows. The raw text is
// tested first, which spares values that quote nothing the walk through their tree.
Result<JsonValue> parse_stored_json(std::string_view text, const ShownSecrets& shown) {
    JsonValue value = QV_TRY(parse_stored_json(text));
    if (shown.may_quote(text)) shown.json(value);
    return value;
}

bool is_home_selection(const JsonValue& model_selection) {
    if (!model_selection.is_object()) return false;
    auto home = model_selection.find("home");
    // Only the JSON boolean true counts. The string "true", the number 1 and an absent member all
    // mean that this is not a home selection.
    return home != model_selection.end() && home->is_boolean() && home->get<bool>();
}

// Text that does not parse counts as not home, so the message search treats such a conversation as
// an ordinary one.
bool home_flag(std::string_view model_selection) {
    auto value = base::parse_json(model_selection);
    return value && is_home_selection(*value);
}

// Whole milliseconds since the epoch as decimal text, with the fraction cut off: 1.2349 seconds
// gives "1234".
std::string now_millis_text() {
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    // A clock set before 1970 gives "0", so the text never carries a minus sign.
    if (since_epoch.count() < 0) return "0";
    return std::to_string(duration_cast<milliseconds>(since_epoch).count());
}

}  // namespace quorvane::server
