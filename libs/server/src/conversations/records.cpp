#include "quorvane/server/conversations/records.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <span>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/user_state/stored_values.hpp"

namespace quorvane::server {

namespace {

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
constexpr std::array<std::string_view, 9> kInputFields{"title",           "created_at", "updated_at",
                                                       "messages",        "usage",      "cli_conversation_id",
                                                       "model_selection", "platform",   "revision"};

// A list that defaults to empty when absent; null is refused like any other
// value that is not a list.
Result<std::vector<JsonValue>> message_list(const base::OrderedJson& object, std::string_view name) {
    std::vector<JsonValue> out;
    const base::OrderedJson* list = QV_TRY(base::find_member_as(object, name, base::Presence::Defaulted));
    if (!list) return out;
    if (!list->is_array())
        return std::unexpected(base::member_type_error(*list, "a sequence", base::json_member_path(object, name)));
    out.reserve(list->size());
    for (const auto& element : *list) out.emplace_back(element);
    return out;
}

Result<std::optional<JsonValue>> optional_document(const base::OrderedJson& object, std::string_view name) {
    auto value = QV_TRY(base::optional_value(object, name));
    if (!value) return std::optional<JsonValue>();
    return std::optional<JsonValue>(JsonValue(*value));
}

Result<StoredConversation> stored_from_object(const base::OrderedJson& object) {
    StoredConversation record;
    record.id = QV_TRY(base::required_string(object, "id"));
    record.title = QV_TRY(base::required_string(object, "title"));
    record.created_at = QV_TRY(base::required_string(object, "created_at"));
    record.updated_at = QV_TRY(base::required_string(object, "updated_at"));
    record.messages = QV_TRY(message_list(object, "messages"));
    record.usage = QV_TRY(optional_document(object, "usage"));
    record.cli_conversation_id = QV_TRY(base::optional_string(object, "cli_conversation_id"));
    record.model_selection = QV_TRY(optional_document(object, "model_selection"));
    record.source = QV_TRY(base::optional_string(object, "source"));
    record.session_number = QV_TRY(optional_int64(object, "session_number"));
    record.platform = QV_TRY(base::defaulted_string(object, "platform", std::string(kDefaultPlatform)));
    return record;
}

Result<ConversationInput> input_from_object(const base::OrderedJson& object) {
    ConversationInput input;
    input.title = QV_TRY(base::required_string(object, "title"));
    input.created_at = QV_TRY(base::optional_string(object, "created_at"));
    input.updated_at = QV_TRY(base::optional_string(object, "updated_at"));
    input.messages = QV_TRY(message_list(object, "messages"));
    input.usage = QV_TRY(optional_document(object, "usage"));
    input.cli_conversation_id = QV_TRY(base::optional_string(object, "cli_conversation_id"));
    input.model_selection = QV_TRY(optional_document(object, "model_selection"));
    input.platform = QV_TRY(base::optional_string(object, "platform"));
    input.revision = QV_TRY(optional_int64(object, "revision"));
    return input;
}

template <typename T>
void put_present(base::OrderedJson& out, const char* name, const std::optional<T>& value) {
    if (value) out[name] = *value;
}

template <typename T>
base::OrderedJson or_null(const std::optional<T>& value) {
    return value ? base::OrderedJson(*value) : base::OrderedJson(nullptr);
}

}  // namespace

Result<StoredConversation> StoredConversation::from_json(const base::OrderedJson& value) {
    return stored_from_object(QV_TRY(record_object(value, "StoredConversation", kStoredFields)));
}

Result<StoredConversation> StoredConversation::read(std::string_view text) {
    return from_json(QV_TRY(base::parse_json_checked(text, kStoredFields)));
}

void to_json(base::OrderedJson& out, const StoredConversation& record) {
    out = base::OrderedJson::object();
    out["id"] = record.id;
    out["title"] = record.title;
    out["created_at"] = record.created_at;
    out["updated_at"] = record.updated_at;
    base::OrderedJson messages = base::OrderedJson::array();
    for (const auto& message : record.messages) messages.push_back(base::OrderedJson(message));
    out["messages"] = std::move(messages);
    if (record.usage) out["usage"] = base::OrderedJson(*record.usage);
    put_present(out, "cli_conversation_id", record.cli_conversation_id);
    if (record.model_selection) out["model_selection"] = base::OrderedJson(*record.model_selection);
    put_present(out, "source", record.source);
    put_present(out, "session_number", record.session_number);
    out["platform"] = record.platform;
    out["revision"] = record.revision;
}

Result<ConversationInput> ConversationInput::from_json(const base::OrderedJson& value) {
    return input_from_object(QV_TRY(record_object(value, "ConversationInput", kInputFields)));
}

Result<ConversationInput> ConversationInput::read(std::string_view text) {
    return from_json(QV_TRY(base::parse_json_checked(text, kInputFields)));
}

void read_query(net::QueryReader& reader, PlaceQuery& query) {
    reader.optional("project", query.project);
    reader.optional("place", query.place);
}

std::size_t SearchQuery::effective_limit() const {
    constexpr std::size_t kDefault = 6;
    constexpr std::size_t kMost = 20;
    if (!limit) return kDefault;
    if (*limit == 0) return 1;
    return static_cast<std::size_t>(std::min<std::uint64_t>(*limit, kMost));
}

void read_query(net::QueryReader& reader, SearchQuery& query) {
    reader.required("q", query.q);
    read_query(reader, query.scope);
    reader.optional("exclude", query.exclude);
    reader.optional("limit", query.limit);
}

std::vector<std::string> AgentsQuery::live_ids() const {
    std::vector<std::string> ids;
    if (!live) return ids;
    std::string_view rest = *live;
    while (true) {
        const std::size_t comma = rest.find(',');
        std::string_view piece = base::trim_unicode_whitespace(rest.substr(0, comma));
        if (!piece.empty()) ids.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return ids;
}

void read_query(net::QueryReader& reader, AgentsQuery& query) {
    reader.optional("project", query.project);
    reader.optional("live", query.live);
}

Result<SessionCounter> SessionCounter::read(std::string_view text) {
    static constexpr std::array<std::string_view, 1> kFields{"next"};
    const base::OrderedJson object = QV_TRY(base::read_record(text, kFields, "struct SessionCounter"));
    return SessionCounter{QV_TRY(required_int64(object, "next"))};
}

void to_json(base::OrderedJson& out, const SessionCounter& record) {
    out = base::OrderedJson::object();
    out["next"] = record.next;
}

void to_json(base::OrderedJson& out, const ConversationSummary& record) {
    out = base::OrderedJson::object();
    out["id"] = record.id;
    out["title"] = record.title;
    out["created_at"] = record.created_at;
    out["updated_at"] = record.updated_at;
    out["turn_count"] = record.turn_count;
    put_present(out, "source", record.source);
    put_present(out, "session_number", record.session_number);
    out["platform"] = record.platform;
    put_present(out, "last_prompt_at", record.last_prompt_at);
}

void to_json(base::OrderedJson& out, const ConversationSaved& record) {
    out = base::OrderedJson::object();
    out["id"] = record.id;
    out["updated_at"] = record.updated_at;
    put_present(out, "session_number", record.session_number);
    out["revision"] = record.revision;
}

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
    return MemoryAgent{trimmed, name != agent->end() && name->is_string() ? name->get<std::string>() : trimmed};
}

void to_json(base::OrderedJson& out, const IngestRun& record) {
    out = base::OrderedJson::object();
    out["id"] = record.id;
    out["status"] = record.status;
    out["total"] = record.total;
    out["done"] = record.done;
    out["slept"] = record.slept;
    out["skipped"] = record.skipped;
    out["failed"] = record.failed;
    out["created"] = record.created;
    out["updated"] = record.updated;
    out["protected"] = record.protected_count;
    out["error"] = or_null(record.error);
    out["started_at_ms"] = record.started_at_ms;
    out["finished_at_ms"] = or_null(record.finished_at_ms);
    out["last_title"] = or_null(record.last_title);
    out["input_tokens"] = record.input_tokens;
    out["output_tokens"] = record.output_tokens;
    put_present(out, "cost_usd", record.cost_usd);
}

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

Result<std::int64_t> required_int64(const base::OrderedJson& object, std::string_view name) {
    return base::required_integer<std::int64_t>(object, name);
}

Result<std::optional<std::int64_t>> optional_int64(const base::OrderedJson& object, std::string_view name) {
    return base::optional_integer<std::int64_t>(object, name);
}

Result<std::int64_t> defaulted_int64(const base::OrderedJson& object, std::string_view name, std::int64_t fallback) {
    return base::defaulted_integer<std::int64_t>(object, name, fallback);
}

std::string stored_json_text(const JsonValue& value) { return compact_json_text(value); }

Result<JsonValue> parse_stored_json(std::string_view text) {
    auto value = base::parse_json(text);
    if (!value) return std::unexpected(Error(Error::Kind::Other, "parse stored json: " + value.error().message));
    return std::move(*value);
}

bool is_home_selection(const JsonValue& model_selection) {
    if (!model_selection.is_object()) return false;
    auto home = model_selection.find("home");
    return home != model_selection.end() && home->is_boolean() && home->get<bool>();
}

bool home_flag(std::string_view model_selection) {
    auto value = base::parse_json(model_selection);
    return value && is_home_selection(*value);
}

std::string now_millis_text() {
    using namespace std::chrono;
    const auto since_epoch = system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return "0";
    return std::to_string(duration_cast<milliseconds>(since_epoch).count());
}

}  // namespace quorvane::server
