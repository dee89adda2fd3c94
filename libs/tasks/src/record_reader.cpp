/*
 * Converts task records to JSON and back by handing each call to the shared form functions.
 * Reading starts from text or from an already parsed value, and both ways pass the same depth
 * limit; writing passes none. The template bodies live here, and the macro list instantiates them
 * for a fixed set of record types. The to_string overloads at the end look enum values up in the
 * form's own spelling tables, so no second list of names has to be kept in step.
 */
#include "quorvane/tasks/record_reader.hpp"

#include "record_forms.hpp"

namespace quorvane::tasks {

template <typename Record>
Result<Record> read_json(std::string_view text) {
    return base::form::read_text<Record>(text, kRecordDepthLimit);
}

template <typename Record>
Result<Record> read_json_naming_member(std::string_view text) {
    // Differs from read_json only in the last argument, so the depth limit stays the same for
    // both.
    return base::form::read_text<Record>(text, kRecordDepthLimit, true);
}

template <typename Record>
Result<Record> from_value(const nlohmann::json& value) {
    return base::form::read_parsed<Record>(value, kRecordDepthLimit);
}

template <typename Record>
Result<Record> from_value(const nlohmann::ordered_json& value) {
    return base::form::read_parsed<Record>(value, kRecordDepthLimit);
}

template <typename Record>
std::string write_json(const Record& record, JsonLayout layout) {
    // Pretty is the one layout that passes true; a value other than that writes the plain form.
    return base::form::write_text(record, layout == JsonLayout::Pretty);
}

template <typename Record>
nlohmann::json to_value(const Record& record) {
    return base::form::write_json_value(record);
}

// Instantiates the six templates for one type. A type that is used elsewhere but not listed below
// has no definition to link against. The macro takes a single argument, so a type with a comma in
// it, such as a map, would need an alias first.
#define QV_TASKS_JSON_FORM(Record)                                             \
    template Result<Record> read_json<Record>(std::string_view);               \
    template Result<Record> read_json_naming_member<Record>(std::string_view); \
    template Result<Record> from_value<Record>(const nlohmann::json&);         \
    template Result<Record> from_value<Record>(const nlohmann::ordered_json&); \
    template std::string write_json<Record>(const Record&, JsonLayout);        \
    template nlohmann::json to_value<Record>(const Record&);

QV_TASKS_JSON_FORM(TaskDocument)
QV_TASKS_JSON_FORM(ExecutionSpec)
QV_TASKS_JSON_FORM(ScopeSpec)
QV_TASKS_JSON_FORM(Origin)
QV_TASKS_JSON_FORM(ResultSpec)
QV_TASKS_JSON_FORM(ChannelSpec)
QV_TASKS_JSON_FORM(TriggerSpec)
QV_TASKS_JSON_FORM(Proposal)
QV_TASKS_JSON_FORM(ChangeRequest)
QV_TASKS_JSON_FORM(Change)
QV_TASKS_JSON_FORM(TaskPatch)
QV_TASKS_JSON_FORM(RemoteFire)
QV_TASKS_JSON_FORM(TaskRun)
QV_TASKS_JSON_FORM(FiredBy)
QV_TASKS_JSON_FORM(FireCause)
QV_TASKS_JSON_FORM(RunState)
QV_TASKS_JSON_FORM(RunResult)
QV_TASKS_JSON_FORM(ResultFile)
QV_TASKS_JSON_FORM(FireBody)
QV_TASKS_JSON_FORM(DecideBody)
QV_TASKS_JSON_FORM(TokenBody)
QV_TASKS_JSON_FORM(PresenceBody)
QV_TASKS_JSON_FORM(OverlapPolicy)
QV_TASKS_JSON_FORM(ResultMode)
QV_TASKS_JSON_FORM(CronZone)
QV_TASKS_JSON_FORM(TaskMoment)
QV_TASKS_JSON_FORM(ChangeStatus)
QV_TASKS_JSON_FORM(RemoteFireStatus)
QV_TASKS_JSON_FORM(CompletionReason)
QV_TASKS_JSON_FORM(std::vector<TaskDocument>)
QV_TASKS_JSON_FORM(std::vector<TaskRun>)
QV_TASKS_JSON_FORM(std::vector<TriggerSpec>)

#undef QV_TASKS_JSON_FORM

namespace {

template <typename E>
std::string_view spelling(E value) {
    // The enum's number is the index into the table, so the enumerators must count up from 0
    // without gaps and in the order of the spellings. Value 2, for example, gives the third
    // spelling.
    return base::form::EnumForm<E>::spellings[static_cast<std::size_t>(value)];
}

}  // namespace

std::string_view to_string(OverlapPolicy value) { return spelling(value); }
std::string_view to_string(ResultMode value) { return spelling(value); }
std::string_view to_string(CronZone value) { return spelling(value); }
std::string_view to_string(TaskMoment value) { return spelling(value); }
std::string_view to_string(ChangeStatus value) { return spelling(value); }
std::string_view to_string(RemoteFireStatus value) { return spelling(value); }
std::string_view to_string(CompletionReason value) { return spelling(value); }

}  // namespace quorvane::tasks
