#include "quorvane/server/conversations/records.hpp"

#include <array>
#include <chrono>
#include <limits>
#include <span>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/records/shared_helpers.hpp"

namespace quorvane::server {

namespace {

constexpr std::array<std::string_view, 11> kStoredFields{
    "id",     "title",  "created_at", "updated_at",     "messages", "usage", "cli_conversation_id",
    "model_selection", "source", "session_number", "platform"};
constexpr std::array<std::string_view, 8> kInputFields{
    "title", "created_at", "updated_at", "messages", "usage", "cli_conversation_id", "model_selection", "platform"};

// The object form of a record given as an array of its field values in
// declared order; elements past the array's end are absent.
Result<OrderedJson> object_of_array(const OrderedJson& array, std::string_view record,
                                    std::span<const std::string_view> fields) {
    if (array.size() > fields.size())
        return fail(Error::Kind::InvalidInput, "invalid length " + std::to_string(array.size()) + ", expected struct " +
                                                   std::string(record) + " with " + std::to_string(fields.size()) +
                                                   " elements");
    OrderedJson object = OrderedJson::object();
    for (std::size_t i = 0; i < array.size(); ++i) object[std::string(fields[i])] = array[i];
    return object;
}

// Reads a record through `from_object` from its object or its array form.
template <typename Record, typename FromObject>
Result<Record> read_record(const OrderedJson& value, std::string_view record, std::span<const std::string_view> fields,
                           FromObject from_object) {
    if (value.is_object()) return from_object(value);
    if (value.is_array()) return from_object(QV_TRY(object_of_array(value, record, fields)));
    return std::unexpected(invalid_type(value, "struct " + std::string(record)));
}

Error field_type_error(const OrderedJson& value, std::string_view expected, std::string_view name) {
    Error error = invalid_type(value, expected);
    error.message += " for field `" + std::string(name) + "`";
    return error;
}

// A list that defaults to empty when absent; null is refused like any other
// value that is not a list.
Result<std::vector<JsonValue>> message_list(const OrderedJson& object, std::string_view name) {
    std::vector<JsonValue> out;
    auto it = object.find(std::string(name));
    if (it == object.end()) return out;
    if (!it->is_array()) return std::unexpected(field_type_error(*it, "a sequence", name));
    out.reserve(it->size());
    for (const auto& element : *it) out.emplace_back(element);
    return out;
}

Result<std::optional<JsonValue>> optional_document(const OrderedJson& object, std::string_view name) {
    auto value = QV_TRY(optional_value(object, name));
    if (!value) return std::optional<JsonValue>();
    return std::optional<JsonValue>(JsonValue(*value));
}

Result<std::optional<std::int64_t>> optional_int64(const OrderedJson& object, std::string_view name) {
    auto it = object.find(std::string(name));
    if (it == object.end() || it->is_null()) return std::optional<std::int64_t>();
    if (it->is_number_integer() && !it->is_number_unsigned()) return std::optional(it->get<std::int64_t>());
    if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::numeric_limits<std::int64_t>::max())
        return std::optional(static_cast<std::int64_t>(it->get<std::uint64_t>()));
    return std::unexpected(field_type_error(*it, "i64", name));
}

// A text that defaults when absent; null is refused.
Result<std::string> defaulted_string(const OrderedJson& object, std::string_view name, std::string_view fallback) {
    auto it = object.find(std::string(name));
    if (it == object.end()) return std::string(fallback);
    if (!it->is_string()) return std::unexpected(field_type_error(*it, "a string", name));
    return it->get<std::string>();
}

Result<StoredConversation> stored_from_object(const OrderedJson& object) {
    StoredConversation record;
    record.id = QV_TRY(required_string(object, "id"));
    record.title = QV_TRY(required_string(object, "title"));
    record.created_at = QV_TRY(required_string(object, "created_at"));
    record.updated_at = QV_TRY(required_string(object, "updated_at"));
    record.messages = QV_TRY(message_list(object, "messages"));
    record.usage = QV_TRY(optional_document(object, "usage"));
    record.cli_conversation_id = QV_TRY(optional_string(object, "cli_conversation_id"));
    record.model_selection = QV_TRY(optional_document(object, "model_selection"));
    record.source = QV_TRY(optional_string(object, "source"));
    record.session_number = QV_TRY(optional_int64(object, "session_number"));
    record.platform = QV_TRY(defaulted_string(object, "platform", kDefaultPlatform));
    return record;
}

Result<ConversationInput> input_from_object(const OrderedJson& object) {
    ConversationInput input;
    input.title = QV_TRY(required_string(object, "title"));
    input.created_at = QV_TRY(optional_string(object, "created_at"));
    input.updated_at = QV_TRY(optional_string(object, "updated_at"));
    input.messages = QV_TRY(message_list(object, "messages"));
    input.usage = QV_TRY(optional_document(object, "usage"));
    input.cli_conversation_id = QV_TRY(optional_string(object, "cli_conversation_id"));
    input.model_selection = QV_TRY(optional_document(object, "model_selection"));
    input.platform = QV_TRY(optional_string(object, "platform"));
    return input;
}

template <typename T>
void put_present(OrderedJson& out, const char* name, const std::optional<T>& value) {
    if (value) out[name] = *value;
}

template <typename T>
OrderedJson or_null(const std::optional<T>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

}  // namespace

Result<StoredConversation> StoredConversation::from_json(const OrderedJson& value) {
    return read_record<StoredConversation>(value, "StoredConversation", kStoredFields, stored_from_object);
}

Result<StoredConversation> StoredConversation::read(std::string_view text) {
    return from_json(QV_TRY(parse_json_checked(text, kStoredFields)));
}

void to_json(OrderedJson& out, const StoredConversation& record) {
    out = OrderedJson::object();
    out["id"] = record.id;
    out["title"] = record.title;
    out["created_at"] = record.created_at;
    out["updated_at"] = record.updated_at;
    OrderedJson messages = OrderedJson::array();
    for (const auto& message : record.messages) messages.push_back(OrderedJson(message));
    out["messages"] = std::move(messages);
    if (record.usage) out["usage"] = OrderedJson(*record.usage);
    put_present(out, "cli_conversation_id", record.cli_conversation_id);
    if (record.model_selection) out["model_selection"] = OrderedJson(*record.model_selection);
    put_present(out, "source", record.source);
    put_present(out, "session_number", record.session_number);
    out["platform"] = record.platform;
}

Result<ConversationInput> ConversationInput::from_json(const OrderedJson& value) {
    return read_record<ConversationInput>(value, "ConversationInput", kInputFields, input_from_object);
}

Result<ConversationInput> ConversationInput::read(std::string_view text) {
    return from_json(QV_TRY(parse_json_checked(text, kInputFields)));
}

void read_query(net::QueryReader& reader, PlaceQuery& query) {
    reader.optional("project", query.project);
    reader.optional("place", query.place);
}

void to_json(OrderedJson& out, const ConversationSummary& record) {
    out = OrderedJson::object();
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

void to_json(OrderedJson& out, const ConversationSaved& record) {
    out = OrderedJson::object();
    out["id"] = record.id;
    out["updated_at"] = record.updated_at;
    put_present(out, "session_number", record.session_number);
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

void to_json(OrderedJson& out, const IngestRun& record) {
    out = OrderedJson::object();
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

std::string stored_json_text(const JsonValue& value) { return compact_json_text(value); }

ConversationResult<JsonValue> parse_stored_json(std::string_view text) {
    auto value = base::parse_json(text);
    if (!value) return std::unexpected(ConversationError(ConversationError::Kind::Other, "parse stored json: " + value.error().message));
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
