// The eighteen project API tools and their registration.
#include "quorvane/agent_tools/project_api/api_tools.hpp"

#include "quorvane/agent_tools/executor/dispatcher.hpp"
#include "quorvane/agent_tools/project_api/api_report.hpp"
#include "quorvane/agent_tools/project_api/api_text.hpp"
#include "quorvane/agent_tools/tasks/task_text.hpp"

#include <quorvane/base/text.hpp>

#include <functional>

namespace quorvane::agent_tools {
namespace {

using nlohmann::json;
using ApiTool = DoorTool<ProjectApiDoor>;
using Run = ApiTool::Run;

// define() puts this on the tools it builds. api_status and api_endpoints get their definitions
// from api_text.cpp, which writes the same word itself, so a change here needs one there too.
constexpr std::string_view kCategory = "api";

// ---- argument reading ----

const json* member(const json& args, std::string_view name) {
    // An explicit null counts as an argument that was not sent, and so does everything when args
    // is no object. The handlers below rely on this when they treat a null pointer as "not given".
    // The pointer leads into args and must not outlive it.
    if (!args.is_object()) return nullptr;
    const auto it = args.find(name);
    return it == args.end() || it->is_null() ? nullptr : &*it;
}

// Blank text is treated like no text: "  posts " gives "posts", while "   " and a number both give
// nullopt. Callers that must tell a blank from a missing argument have to read the member
// themselves, as api_define_collection does for owner.
std::optional<std::string> trimmed_text(const json& args, std::string_view name) {
    const json* value = member(args, name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const std::string_view text = base::trim_unicode_whitespace(value->get_ref<const std::string&>());
    return text.empty() ? std::nullopt : std::optional(std::string(text));
}

// Only the JSON boolean true sets a flag. The text "true" and the number 1 compare unequal to it
// and leave the flag off, which matters most for allow_delete and delete.
bool flag(const json& args, std::string_view name) {
    const json* value = member(args, name);
    return value != nullptr && *value == true;
}

// Accepts whole numbers from zero up; 2.5, "41" and -1 all give nullopt. Also used on answers from
// the door, not only on tool arguments.
std::optional<std::uint64_t> count(const json& args, std::string_view name) {
    const json* value = member(args, name);
    if (value == nullptr || !value->is_number_integer()) return std::nullopt;
    // The library keeps signed and unsigned integers apart, so a signed value has to be tested
    // before it is read as unsigned; without this, -1 would come out as a huge number.
    if (!value->is_number_unsigned() && value->get<std::int64_t>() < 0) return std::nullopt;
    return value->get<std::uint64_t>();
}

// With a fallback of 20 and a ceiling of 200, a missing limit gives 20, 0 gives 1 and 500 gives
// 200. A negative or fractional number is not clamped but treated as missing, so it also gives 20.
// The cast cannot lose bits because the clamp has already brought the value under a 32-bit
// ceiling.
std::uint32_t bounded(const json& args, std::string_view name, std::uint32_t fallback, std::uint32_t ceiling) {
    const auto given = count(args, name);
    if (!given) return fallback;
    return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(*given, 1, ceiling));
}

// The one way in this file to say no to the caller: bad arguments and refusals from the door both
// become an invalid-argument error, with the sentence as its whole message.
Error refused(std::string sentence) { return invalid_argument(std::move(sentence)); }

// The message speaks of a collection's name whatever the key is, so this fits only parameters that
// hold one: "name" and "collection".
Result<std::string> required_name_param(const json& args, std::string_view key) {
    if (auto name = trimmed_text(args, key)) return std::move(*name);
    return std::unexpected(refused(std::string(key) + " is required: the collection's name, as in api_status."));
}

// The name of a collection that becomes a file: checked before the door is asked.
Result<std::string> collection_file_name(const json& args) {
    // The name is trimmed before it is checked, so " posts " passes as posts, while "Posts" is
    // refused and not lowercased. The handlers that only read or write records skip this check and
    // leave an unknown name to the door.
    std::string name = QV_TRY(required_name_param(args, "name"));
    if (!is_collection_name(name)) {
        return std::unexpected(refused("name \"" + name +
                                       "\" is not a collection name: lowercase letters, digits and _, starting with a "
                                       "letter (posts, order_items)."));
    }
    return name;
}

// ---- door results ----

Result<json> answered(DoorAnswer answer) {
    // A failure of the door keeps its own message and becomes a refusal, so what the door says is
    // what the caller reads. The answer is taken by value so that the JSON can be moved out of it.
    if (!answer) return std::unexpected(refused(answer.error().message));
    return std::move(*answer);
}

// The counterpart of answered for door calls that yield no data: success carries nothing, failure
// becomes a refusal with the door's message.
Result<void> done(const DoorDone& result) {
    if (!result) return std::unexpected(refused(result.error().message));
    return {};
}

// Unlike answered, a failure here is an internal error and not a refusal: reading the status
// depends on no argument that the caller could correct. Each call asks the door again, so a
// handler that changes something calls this afterwards to report the new state.
Result<json> status_of(ProjectApiDoor& door, const ToolContext& context) {
    auto status = door.status(context.workspace_root);
    if (!status) return std::unexpected(internal_error(status.error().message));
    return std::move(*status);
}

// Returns a shared null for a missing member, so a test such as at(status, "enabled") != true
// covers absent, null and false in one comparison. The result is a reference into object, or to
// the static null, so object has to stay alive while it is used; that is why the handlers keep the
// status or answer in a local first.
const json& at(const json& object, std::string_view name) {
    static const json kNull;
    if (!object.is_object()) return kNull;
    const auto it = object.find(name);
    return it == object.end() ? kNull : *it;
}

// For display: a missing or non-text member shows as "?" unless the caller chooses something else,
// such as "" where the gap should not be seen or the email that was asked for.
std::string text_at(const json& object, std::string_view name, std::string_view fallback = "?") {
    const json& value = at(object, name);
    return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

// The same rule as count, but with a fallback in place of nullopt, for numbers that go straight
// into a sentence. A missing "status" thus reads as 0, which api_requests does not count as a
// failure.
std::uint64_t count_at(const json& object, std::string_view name, std::uint64_t fallback = 0) {
    const json& value = at(object, name);
    if (!value.is_number_integer() || (!value.is_number_unsigned() && value.get<std::int64_t>() < 0)) return fallback;
    return value.get<std::uint64_t>();
}

// The separator goes before each part but the first, so an empty list gives an empty string and
// one part gives that part unchanged.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? std::string(separator) : "") + parts[i];
    return out;
}

// Every line of `text` ("\r\n" read as a break) after two spaces.
std::string indented(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Only a carriage return right before a line break is dropped; one at the end of a last
        // line without a break is kept as text.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back("  " + std::string(line));
        // Moving past the break ends the loop when nothing follows it, so "a\nb\n" gives two lines
        // and no empty third. Empty lines in the middle are kept as two spaces. The npos case must
        // be handled apart, since npos + 1 wraps to 0 and the same text would be read for ever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return joined(lines, "\n");
}

// The last member of the spec is left unset for every parameter here; defaults are told in the
// description text and applied by the handlers.
ToolParamSpec param(std::string name, std::string description, ParamType type, bool required = false) {
    return ToolParamSpec{std::move(name), std::move(description), type, required, std::nullopt};
}

// Fills in the shared category, so an entry in api_tools gives only name, description and
// parameters.
ToolDefinition define(std::string name, std::string description, std::vector<ToolParamSpec> params = {}) {
    return ToolDefinition{std::move(name), std::move(description), std::string(kCategory), std::move(params)};
}

// ---- the API as a whole ----

Result<json> api_status(ProjectApiDoor& door, const json&, const ToolContext& context) {
    // Takes no arguments; the unnamed parameter is there because all handlers must have the
    // signature of Run.
    return text_answer(status_report_text(QV_TRY(status_of(door, context))));
}

// The status is read after the door has turned the API on, so the report appended to the answer
// shows the state that resulted. If turning on is refused, no status is asked for.
Result<json> api_turn_on(ProjectApiDoor& door, const json&, const ToolContext& context) {
    QV_TRY(done(door.turn_on(context.workspace_root)));
    return text_answer("The API is on. It shows in the Studio's API window.\n" +
                       status_report_text(QV_TRY(status_of(door, context))));
}

Result<json> api_turn_off(ProjectApiDoor& door, const json&, const ToolContext& context) {
    // Asked before the door is called, so that switching off a project without an API is refused
    // with a clear sentence instead of being reported as done. A status with no "enabled" member
    // is treated the same way.
    if (at(QV_TRY(status_of(door, context)), "enabled") != true) {
        return std::unexpected(refused("This project has no API, so there is nothing to switch off."));
    }
    QV_TRY(done(door.turn_off(context.workspace_root)));
    return text_answer(
        "The API is switched off for now on this machine. Its files and data are untouched; "
        "api_turn_on switches it back on.");
}

// Deletion needs the boolean true in allow_delete; left out or given as text, it is passed to the
// door as false.
Result<json> api_apply(ProjectApiDoor& door, const json& args, const ToolContext& context) {
    const json outcome = QV_TRY(answered(door.apply(context.workspace_root, flag(args, "allow_delete"))));
    std::vector<std::string> paragraphs = apply_report(outcome);
    // An empty report means there was nothing to tell, and the answer still has to say so, or the
    // caller would get an empty text.
    if (paragraphs.empty()) paragraphs.emplace_back("The data already agrees with the files; nothing to apply.");
    return text_answer(joined(paragraphs, "\n"));
}

Result<json> api_endpoints(ProjectApiDoor& door, const json&, const ToolContext& context) {
    // Kept in a local because the endpoints and names below are references into it.
    const json status = QV_TRY(status_of(door, context));
    // Without an API there are no endpoints to list, so the answer is the ordinary status report,
    // and this is no error.
    if (at(status, "enabled") != true) return text_answer(status_report_text(status));
    std::vector<std::string> lines;
    const json& endpoints = at(status, "endpoints");
    // A missing list, a list of the wrong type and an empty one all lead to the hint on how to
    // write a first endpoint.
    if (endpoints.is_array() && !endpoints.empty()) {
        lines.push_back(std::to_string(endpoints.size()) + " custom endpoint" + std::string(plural(endpoints.size())) +
                        " (JavaScript files in api/routes/, live as soon as they are saved):");
        for (const auto& endpoint : endpoints) lines.push_back(endpoint_report_line(endpoint));
    } else {
        lines.emplace_back(
            "The API has no custom endpoints yet. One is a file you write: api/routes/hello.js answers "
            "at /hello as soon as it is saved.");
    }
    std::vector<std::string> secrets;
    // Entries that are not text are skipped. The status gives names here, and only names go into
    // the answer.
    if (const json& names = at(status, "secrets"); names.is_array()) {
        for (const auto& name : names) {
            if (name.is_string()) secrets.push_back(name.get<std::string>());
        }
    }
    lines.push_back(secrets.empty()
                        ? "No secrets are kept for the code (api_set_secret keeps one; the code reads it as "
                          "secrets.NAME)."
                        : "Secrets the code may read as secrets.NAME: " + joined(secrets, ", ") +
                              ". Their values are not shown.");
    // Separate from "enabled" above: the API can be turned on for the project and still not be
    // serving, in which case the endpoints are listed but nothing answers.
    if (at(status, "running") != true) {
        lines.emplace_back("The API is not running now, so nothing answers at these addresses (api_status says why).");
    }
    return text_answer(joined(lines, "\n"));
}

// ---- collections ----

Result<json> api_define_collection(ProjectApiDoor& door, const json& args, const ToolContext& context) {
    // Every argument is checked before the door is called, so a mistake in any of them stops the
    // call with nothing written.
    const std::string name = QV_TRY(collection_file_name(args));
    // Collects only what the caller sent. A key that is absent here was not mentioned, so each
    // block below adds its key only when there is something to pass on.
    json change = json::object();
    if (const json* fields = member(args, "fields")) {
        // The type test comes first because all_of over something other than a list would not
        // check list entries. An empty list passes, as all_of is true for no elements.
        const bool objects = fields->is_array() &&
                             std::all_of(fields->begin(), fields->end(), [](const json& f) { return f.is_object(); });
        if (!objects) {
            return std::unexpected(refused(
                "fields is a list of objects: [{\"name\": \"title\", \"type\": \"text\", \"required\": true}]."));
        }
        // An empty list asks for nothing, so it is left out of the change like a missing argument;
        // the same holds for remove_fields.
        if (!fields->empty()) change["fields"] = *fields;
    }
    if (const json* removed = member(args, "remove_fields")) {
        const bool texts = removed->is_array() &&
                           std::all_of(removed->begin(), removed->end(), [](const json& f) { return f.is_string(); });
        if (!texts) return std::unexpected(refused("remove_fields is a list of field names: [\"views\"]."));
        if (!removed->empty()) change["remove_fields"] = *removed;
    }
    if (const json* description = member(args, "description"); description != nullptr && description->is_string()) {
        change["description"] = *description;
    }
    if (const json* access = member(args, "access")) {
        // Two forms are accepted: an object with the rules, or exactly the word "open". Any other
        // text, such as "anyone", is refused here, because access is the whole block and not a
        // rule for one action.
        if (!access->is_object() && *access != "open") {
            return std::unexpected(
                refused("access is an object: {\"read\": \"anyone\", \"create\": \"signed_in\", \"update\": \"owner\", "
                        "\"delete\": \"owner\"}; or the word \"open\" for no rules."));
        }
        // Passed on as sent; the rules inside the object are not looked at here.
        change["access"] = *access;
    }
    if (const json* owner = member(args, "owner")) {
        if (!owner->is_string())
            return std::unexpected(refused("owner is the name of a field of type user: \"author\"."));
        // Read without trimmed_text on purpose of meaning: an empty owner stands for "none"
        // according to the parameter's description, so it must reach the door as "" and not vanish
        // as if it had not been sent.
        change["owner"] = std::string(base::trim_unicode_whitespace(owner->get_ref<const std::string&>()));
    }
    // The door writes the file and brings the data into line in one step, so its outcome carries
    // the same kind of report that api_apply shows, and apply_report reads both.
    const json outcome = QV_TRY(answered(door.define_collection(context.workspace_root, name, change)));
    const bool created = at(outcome, "created") == true;
    std::vector<std::string> paragraphs = {std::string(created ? "Created" : "Changed") + " the collection " + name +
                                           "."};
    const auto applied = apply_report(outcome);
    // Said only for a collection that already existed. A new one has its "Created" line, so an
    // empty report there needs no explanation.
    if (applied.empty() && !created) {
        paragraphs.emplace_back(
            "The data needed no change: rules such as required, min, max, choices and default "
            "hold for records saved from now on.");
    }
    paragraphs.insert(paragraphs.end(), applied.begin(), applied.end());
    // Read again after the change, so the answer shows the collection as the API now has it and
    // not as the arguments asked for it. If the name is not found in the list, the answer simply
    // ends with the report above.
    const json status = QV_TRY(status_of(door, context));
    if (const json& collections = at(status, "collections"); collections.is_array()) {
        for (const auto& collection : collections) {
            if (at(collection, "name") != name) continue;
            paragraphs.push_back("As it is served now:\n" + collection_report_line(collection));
            // Covers both an absent "access" and one that is null. Warned about at each
            // definition, since a collection without rules is open to anyone who can reach the
            // API.
            if (at(collection, "access").is_null()) {
                paragraphs.emplace_back(
                    "It has no access rules: anyone who can reach the API may read, add, change "
                    "and delete its records.");
            }
            // The address is added only when the status has one; the path after it is /data/ and
            // the collection's name.
            if (at(status, "url").is_string()) {
                paragraphs.push_back("Its records are at " + text_at(status, "url") + "/data/" + name + ".");
            }
            break;
        }
    }
    return text_answer(joined(paragraphs, "\n"));
}

// Only the file's removal is announced in the first line. What happened to the data comes from the
// door through apply_report and is added after it.
Result<json> api_remove_collection(ProjectApiDoor& door, const json& args, const ToolContext& context) {
    const std::string name = QV_TRY(collection_file_name(args));
    const json outcome = QV_TRY(answered(door.remove_collection(context.workspace_root, name)));
    std::vector<std::string> paragraphs = {"The collection " + name +
                                           " is out of the API: its file is removed and it is no longer served."};
    const auto applied = apply_report(outcome);
    paragraphs.insert(paragraphs.end(), applied.begin(), applied.end());
    return text_answer(joined(paragraphs, "\n"));
}

// ---- records ----

Result<json> api_query(ProjectApiDoor& door, const json& args, const ToolContext& context) {
    // The name is trimmed but not held to is_collection_name; a name that matches no collection is
    // for the door to refuse.
    const std::string collection = trimmed_text(args, "collection").value_or("");
    if (collection.empty()) {
        return std::unexpected(refused("collection is required: the collection's name, as in api_status."));
    }
    QueryParams params;
    if (const json* filter = member(args, "filter")) {
        if (!filter->is_object()) {
            return std::unexpected(refused("filter is an object: {\"status\": \"live\", \"views.gte\": 100}."));
        }
        // Turns the filter object into query parameters as the app would send them over HTTP. Keys
        // pass through with their operator, and values become plain text: {"views.gte": 100,
        // "status.in": ["live", "draft"]} gives views.gte=100 and status.in=live,draft.
        for (const auto& [key, value] : filter->items()) params.emplace_back(key, filter_value_text(value));
    }
    // Blank text is left out, so the API's own order applies. The trimming serves only this test;
    // the text itself is sent as given.
    if (const json* sort = member(args, "sort");
        sort != nullptr && sort->is_string() &&
        !base::trim_unicode_whitespace(sort->get_ref<const std::string&>()).empty()) {
        params.emplace_back("sort", sort->get<std::string>());
    }
    // The tool's "limit" is the API's "perPage". A request for 1000 is lowered to 200 and not
    // refused.
    params.emplace_back("perPage", std::to_string(bounded(args, "limit", 20, 200)));
    // Pages start at 1, so 0 is raised to 1 and a negative or fractional number falls back to 1.
    // There is no upper limit: a page past the end gives no records, and the answer says 0 of the
    // total.
    params.emplace_back("page", std::to_string(std::max<std::uint64_t>(count(args, "page").value_or(1), 1)));
    const json page = QV_TRY(answered(door.query(context.workspace_root, collection, params)));
    // A missing or mistyped list counts as no records, so the loop below and the count agree.
    const json& items = at(page, "items");
    const std::size_t shown = items.is_array() ? items.size() : 0;
    const std::uint64_t total = count_at(page, "total");
    std::string text = std::to_string(shown) + " of " + std::to_string(total) + " matching record" +
                       std::string(plural(total)) + " in " + collection;
    // Compares the records on this page with all that match, so it holds on the last page too: 5
    // records on page 3 out of 45 read "5 of 45 matching records in posts (page 3; ...)".
    if (shown < total) {
        text += " (page " + std::to_string(count_at(page, "page", 1)) +
                "; ask for another page or a higher limit for more)";
    }
    // The colon announces the records that follow, one JSON object per line; with none, the
    // sentence ends in a full stop.
    text += shown > 0 ? ":" : ".";
    if (items.is_array()) {
        for (const auto& item : items) text += "\n" + compact_json(item);
    }
    return text_answer(std::move(text));
}

// The answer of a batch: what went through, then what was refused; an error when nothing went through.
Result<json> batch_answer(const std::vector<std::string>& kept, const std::vector<std::string>& refusals,
                          const std::string& success, std::string_view refused_word, const std::string& failure) {
    // A batch that achieved nothing is an error, with all the reasons in it; one that went through
    // in part is a normal answer that lists the refusals after the success line. The callers
    // refuse empty batches beforehand, so an empty kept here always comes with at least one
    // refusal.
    if (kept.empty()) return std::unexpected(refused(failure + "\n" + joined(refusals, "\n")));
    std::string text = success;
    if (!refusals.empty()) {
        text +=
            "\n" + std::string(refused_word) + " " + std::to_string(refusals.size()) + ":\n" + joined(refusals, "\n");
    }
    return text_answer(std::move(text));
}

// Each record is sent to the door by itself, so one refusal does not undo or stop the others, and
// the answer has to tell which went through.
Result<json> api_add_records(ProjectApiDoor& door, const json& args, const ToolContext& context) {
    const json* records = member(args, "records");
    if (records == nullptr || !records->is_array()) {
        return std::unexpected(refused("records is a list of objects: [{\"title\": \"Hello\"}]."));
    }
    const std::string collection = trimmed_text(args, "collection").value_or("");
    if (collection.empty() || records->empty()) {
        return std::unexpected(refused("collection and at least one record are required."));
    }
    // Checked before the first record is sent, so a list that is too long adds nothing at all. The
    // parameter descriptions in api_tools write this limit out as 200, so the constant and those
    // texts have to agree.
    if (records->size() > kApiBatchLimit) {
        return std::unexpected(refused(std::to_string(records->size()) + " records is more than " +
                                       std::to_string(kApiBatchLimit) + " at once; send them in parts."));
    }
    std::vector<std::string> ids, refusals;
    for (std::size_t i = 0; i < records->size(); ++i) {
        auto stored = door.add(context.workspace_root, collection, (*records)[i]);
        if (stored) {
            // These ids are what the caller needs for relation fields in later records. They
            // follow the order of the records that were stored, so with record 2 of 3 refused, the
            // two ids belong to records 1 and 3.
            ids.push_back(text_at(*stored, "id"));
        } else {
            // Counted from 1, by position in the list that was sent, so the number stays right
            // whatever happened to the records before it.
            refusals.push_back("  record " + std::to_string(i + 1) + ": " + stored.error().message);
        }
    }
    return batch_answer(ids, refusals,
                        "Added " + std::to_string(ids.size()) + " record" + std::string(plural(ids.size())) + " to " +
                            collection + ". Ids, in order: " + joined(ids, ", ") + ".",
                        "Refused", "No record was added to " + collection + ".");
}

// Works like api_add_records, one door call per change, but it also weeds out changes that cannot
// mean anything before asking the door.
Result<json> api_update_records(ProjectApiDoor& door, const json& args, const ToolContext& context) {
    const std::string collection = QV_TRY(required_name_param(args, "collection"));
    const json* changes = member(args, "changes");
    if (changes == nullptr || !changes->is_array() || changes->empty()) {
        return std::unexpected(
            refused("changes is a list of objects, each with an id: [{\"id\": \"...\", \"status\": \"live\"}]."));
    }
    if (changes->size() > kApiBatchLimit) {
        return std::unexpected(refused(std::to_string(changes->size()) + " changes is more than " +
                                       std::to_string(kApiBatchLimit) + " at once; send them in parts."));
    }
    std::vector<std::string> ids, refusals;
    for (std::size_t i = 0; i < changes->size(); ++i) {
        const json& change = (*changes)[i];
        const std::string number = std::to_string(i + 1);
        // Asking before the is_object test is fine, because member gives nothing for a value that
        // is no object. An id that is a number or blank also counts as missing.
        const auto id = trimmed_text(change, "id");
        if (!change.is_object() || !id) {
            refusals.push_back("  change " + number + ": it needs the record's \"id\" beside the fields to change");
            continue;
        }
        // A copy, since args is const. The id is taken out because it says which record is meant
        // and is not a field to set. A member that is null stays in, and so counts as a named
        // field: {"id": "k3v9", "note": null} sends {"note": null}.
        json fields = change;
        fields.erase("id");
        // A change holding only an id would alter nothing, so it is reported as a refusal instead
        // of being counted among the changed records.
        if (fields.empty()) {
            refusals.push_back("  change " + number + " (" + *id + "): it names no field to change");
            continue;
        }
        if (auto updated = door.update(context.workspace_root, collection, *id, fields)) {
            ids.push_back(*id);
        } else {
            refusals.push_back("  change " + number + " (" + *id + "): " + updated.error().message);
        }
    }
    return batch_answer(ids, refusals,
                        "Changed " + std::to_string(ids.size()) + " record" + std::string(plural(ids.size())) + " in " +
                            collection + ": " + joined(ids, ", ") + ".",
                        "Refused", "No record in " + collection + " was changed.");
}

Result<json> api_delete_records(ProjectApiDoor& door, const json& args, const ToolContext& context) {
    const std::string collection = QV_TRY(required_name_param(args, "collection"));
    const json* ids_arg = member(args, "ids");
    // All ids must be text before any is used: one number in the list refuses the whole call, with
    // nothing deleted. It also makes the get_ref in the loop below valid, which requires a string.
    const bool texts = ids_arg != nullptr && ids_arg->is_array() && !ids_arg->empty() &&
                       std::all_of(ids_arg->begin(), ids_arg->end(), [](const json& id) { return id.is_string(); });
    if (!texts) return std::unexpected(refused("ids is a list of record ids: [\"k3v9...\"]. api_query shows them."));
    if (ids_arg->size() > kApiBatchLimit) {
        return std::unexpected(refused(std::to_string(ids_arg->size()) + " ids is more than " +
                                       std::to_string(kApiBatchLimit) + " at once; send them in parts."));
    }
    std::vector<std::string> ids, refusals;
    for (const auto& value : *ids_arg) {
        const std::string id(base::trim_unicode_whitespace(value.get_ref<const std::string&>()));
        // A failed id does not stop the rest. The refusal names the id itself, as the ids in the
        // list are what the caller knows the records by.
        if (auto deleted = door.delete_record(context.workspace_root, collection, id)) {
            ids.push_back(id);
        } else {
            refusals.push_back("  " + id + ": " + deleted.error().message);
        }
    }
    return batch_answer(ids, refusals,
                        "Deleted " + std::to_string(ids.size()) + " record" + std::string(plural(ids.size())) +
                            " from " + collection + ": " + joined(ids, ", ") +
                            ". Each one, as it last was, is in the feed of changes (api_events).",
                        "Not deleted", "No record was deleted from " + collection + ".");
}

// ---- the change feed and the request log ----

Result<json> api_events(ProjectApiDoor& door, const json& args, const ToolContext& context) {
    // Left unset, it asks for the latest changes; set, it asks for those after that number. The
    // two cases are worded differently further down, so the difference must be kept and not
    // replaced by a default of 0.
    std::optional<std::uint64_t> since;
    if (member(args, "since") != nullptr) {
        // A value that is there but is no change number is refused and not ignored: falling back
        // to the latest changes would answer a different question and could make the caller skip
        // some.
        since = count(args, "since");
        if (!since) return std::unexpected(refused("since is a change number, such as 41."));
    }
    std::vector<std::string> collections;
    // Anything but text is treated as no restriction, as is text made only of commas and blanks:
    // the list stays empty and the feed covers all collections.
    if (const json* names = member(args, "collection"); names != nullptr && names->is_string()) {
        std::string_view rest = names->get_ref<const std::string&>();
        // Splits at commas and drops empty pieces: "posts, orders," gives posts and orders. With
        // no comma left, substr(0, npos) takes the remainder, and the test after it ends the loop,
        // so the last piece is handled before leaving.
        for (;;) {
            const auto comma = rest.find(',');
            const std::string_view piece = base::trim_unicode_whitespace(rest.substr(0, comma));
            if (!piece.empty()) collections.emplace_back(piece);
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    const json feed =
        QV_TRY(answered(door.events(context.workspace_root, since, bounded(args, "limit", 20, 100), collections)));
    // Already carries its leading space, so it can be placed in each sentence below and leaves no
    // gap when there is no restriction.
    const std::string place = collections.empty() ? std::string() : " in " + joined(collections, ", ");
    const json& events = at(feed, "events");
    const std::size_t n = events.is_array() ? events.size() : 0;
    std::vector<std::string> lines;
    if (n > 0) {
        lines.push_back(since ? std::to_string(n) + " change" + std::string(plural(n)) + " after " +
                                    std::to_string(*since) + place + ", oldest first:"
                              : "The latest " + std::to_string(n) + " change" + std::string(plural(n)) + place +
                                    ", oldest first:");
        // One line per change: its number, time, type, collection and record id, then the record
        // as JSON. A missing time shows as nothing and not as "?", and a missing record as null.
        for (const auto& event : events) {
            lines.push_back("#" + std::to_string(count_at(event, "seq")) + " " + text_at(event, "at", "") + " " +
                            text_at(event, "type") + " " + text_at(event, "collection") + "/" + text_at(event, "id") +
                            " " + compact_json(at(event, "record")));
        }
    } else {
        lines.push_back(since ? "Nothing has changed" + place + " since change " + std::to_string(*since) + "."
                              : "No record has changed" + place + " yet.");
    }
    // Set by the door when the number asked for lies too far back. It is told apart from the list,
    // because the caller's picture of the data then has a gap that reading further in the feed
    // does not close.
    if (at(feed, "missed") == true) {
        lines.emplace_back(
            "Changes right after that number are no longer kept (the feed keeps the latest 10,000), so "
            "some were missed: read the collections again with api_query.");
    }
    if (n > 0) {
        // Gives the number to pass as since next time, and tells whether to do so now or later.
        // Read with count so that a missing or invalid "last" drops the sentence instead of
        // suggesting 0, which would start the feed from its beginning.
        if (const auto last = count(feed, "last")) {
            lines.push_back(at(feed, "more") == true
                                ? "There are more: call again with since: " + std::to_string(*last) + "."
                                : "To read only what comes after these, pass since: " + std::to_string(*last) + ".");
        }
    }
    return text_answer(joined(lines, "\n"));
}

// The log is fetched, then filtered, and only then cut to the limit. So failed_only with a limit
// of 20 shows the latest 20 failures, not the failures among the latest 20 requests.
Result<json> api_requests(ProjectApiDoor& door, const json& args, const ToolContext& context) {
    const bool failed_only = flag(args, "failed_only");
    const std::uint32_t limit = bounded(args, "limit", 20, 100);
    const json log = QV_TRY(answered(door.requests(context.workspace_root, std::nullopt)));
    // Pointers into log, to avoid copying entries; log is a const local, so they stay valid until
    // the function returns.
    std::vector<const json*> shown;
    std::size_t total = 0, failed = 0;
    if (log.is_array()) {
        for (const auto& entry : log) {
            ++total;
            // From 400 up are the client and server errors of HTTP. An entry without a usable
            // status reads as 0 and counts as one that did not fail.
            const bool bad = count_at(entry, "status") >= 400;
            failed += bad ? 1 : 0;
            if (!failed_only || bad) shown.push_back(&entry);
        }
    }
    // When every entry is wanted, this is reached only with an empty log. With failed_only it also
    // happens when requests were made and none failed, and total tells the two apart.
    if (shown.empty()) {
        return text_answer(total > 0 ? "None of the " + std::to_string(total) + " remembered requests failed."
                                     : "No request has reached the API since it started.");
    }
    // Both counts cover the whole log and not just the lines shown, so they can be larger than the
    // list below.
    std::string text = std::to_string(total) + " request" + std::string(plural(total)) + " remembered, " +
                       std::to_string(failed) + " failed. Latest last:";
    // Starts so that the last entries are the ones kept: with 50 to show and a limit of 20 it runs
    // from 30 to 49. The comparison comes first because the sizes are unsigned, and 5 - 20 would
    // wrap to a huge index. Showing the latest relies on the door giving the log oldest first.
    for (std::size_t i = shown.size() > limit ? shown.size() - limit : 0; i < shown.size(); ++i) {
        const json& entry = *shown[i];
        text += "\n" + text_at(entry, "at", "") + " " + text_at(entry, "method") + " " + text_at(entry, "path") +
                " -> " + std::to_string(count_at(entry, "status")) + " (" + std::to_string(count_at(entry, "ms")) +
                " ms)";
        // Only entries with a text error get the second line; it is indented further so that it
        // reads as belonging to the request above.
        if (at(entry, "error").is_string()) text += "\n    why: " + text_at(entry, "error");
    }
    return text_answer(std::move(text));
}

// ---- sign-in and users ----

Result<json> api_set_sign_in(ProjectApiDoor& door, const json& args, const ToolContext& context) {
    // There is no default: leaving "on" out is refused, so a call that means only to change a
    // setting still has to say that sign-in is to be on.
    const json* on = member(args, "on");
    if (on == nullptr || !on->is_boolean()) {
        return std::unexpected(refused("on is required: true turns sign-in on, false turns it off."));
    }
    if (!on->get<bool>()) {
        // An absent settings value is how the door is told to turn sign-in off. The other
        // arguments are not looked at in this case.
        QV_TRY(done(door.set_sign_in(context.workspace_root, std::nullopt)));
        return text_answer(
            "Sign-in is off: /auth is not there, and the API has no users to tell apart. The accounts "
            "that were made are kept, and are there again when sign-in is turned back on.");
    }
    const json current = QV_TRY(status_of(door, context));
    // Starts from the settings in force, so that a call naming one of them keeps the others: with
    // sign_up at "nobody", sending on and session_days 7 leaves sign_up as it is. With sign-in off
    // there is nothing to start from, and only what was sent goes to the door.
    json settings = at(current, "sign_in").is_object() ? at(current, "sign_in") : json::object();
    // Values are passed on unchecked as to type and range; judging them is left to the door. A
    // null counts as not sent and so leaves the current value.
    for (const char* key : {"sign_up", "password_min", "session_days"}) {
        if (const json* value = member(args, key)) settings[key] = *value;
    }
    QV_TRY(done(door.set_sign_in(context.workspace_root, settings)));
    // Read a second time, because the first status was taken before the change and would report
    // the old settings.
    const json status = QV_TRY(status_of(door, context));
    std::string text = sign_in_report_line(status);
    // Turning sign-in on adds no rules to any collection, so those still without rules are named
    // here to keep the answer from suggesting that they are now closed.
    if (const auto open = open_collection_names(at(status, "collections")); !open.empty()) {
        text += "\nSign-in by itself closes nothing. Still open to anyone, with no rules: " + joined(open, ", ") +
                ". Give each its rules with api_define_collection's access.";
    }
    return text_answer(std::move(text));
}

Result<json> api_users(ProjectApiDoor& door, const json& args, const ToolContext& context) {
    // Blank text counts as no search, which also decides the wording below: with a search the
    // heading names it, without one it says "newest first".
    const auto like = trimmed_text(args, "like");
    const json answer = QV_TRY(answered(door.users(context.workspace_root, like, bounded(args, "limit", 50, 200))));
    // Read with count and not count_at, though a missing total and a total of 0 end in the same
    // answer.
    const auto total = count(answer, "total");
    if (!total || *total == 0) {
        return text_answer(
            "The API has no users yet. They sign up in the user's app (POST /auth/signup), or "
            "api_set_user makes one.");
    }
    const json& users = at(answer, "users");
    // How many users this answer lists, which the limit can make smaller than total: 50 of 120
    // users, for instance.
    const std::size_t n = users.is_array() ? users.size() : 0;
    std::string text = std::to_string(n) + " of " + std::to_string(*total) + " user" + std::string(plural(*total));
    text += like ? " have \"" + *like + "\" in their email" : ", newest first";
    text += n > 0 ? ":" : ".";
    if (users.is_array()) {
        // One line per user, with two spaces between the parts. A sign-in time that is not text,
        // such as null, reads as "never signed in".
        for (const auto& user : users) {
            text += "\n  " + text_at(user, "id") + "  " + text_at(user, "email") + "  role " + text_at(user, "role") +
                    "  made " + text_at(user, "created") + "  " +
                    (at(user, "lastSignIn").is_string() ? "last signed in " + text_at(user, "lastSignIn")
                                                        : std::string("never signed in"));
        }
    }
    return text_answer(std::move(text));
}

Result<json> api_set_user(ProjectApiDoor& door, const json& args, const ToolContext& context) {
    // Passed on as the key that finds the account; according to the parameter's description, the
    // id of an existing user may stand here as well.
    const auto email = trimmed_text(args, "email");
    if (!email) return std::unexpected(refused("email is required: the user's email, as in api_users."));
    const bool remove = flag(args, "delete");
    const json* role_arg = member(args, "role");
    // Blank text does not count as a role, so it can neither change one nor satisfy the check
    // below that there is something to do. A password is judged differently: only the empty string
    // is no password, since blanks may be part of one.
    const bool has_role = role_arg != nullptr && role_arg->is_string() &&
                          !base::trim_unicode_whitespace(role_arg->get_ref<const std::string&>()).empty();
    const json* password_arg = member(args, "password");
    // A password goes to the door as given and is never repeated in an answer.
    const bool has_password =
        password_arg != nullptr && password_arg->is_string() && !password_arg->get_ref<const std::string&>().empty();
    // Refused before the door is asked, so a call that mixes deletion with changes neither deletes
    // nor changes anything.
    if (remove && (has_role || has_password)) {
        return std::unexpected(refused("delete stands alone: a deleted account has no role or password to set."));
    }
    // Whether role and password are both needed depends on whether the account exists, which is
    // not known here; so this only makes sure that at least one thing is asked for.
    if (!remove && !has_role && !has_password) {
        return std::unexpected(refused("nothing to do: send role, password (both, to make an account), or delete."));
    }
    // All three keys are sent each time, with null for a role or password that was not given. The
    // pairs each begin with a string, so the library builds an object from the braces and not a
    // list.
    const json change = {{"role", has_role ? *role_arg : json()},
                         {"password", has_password ? *password_arg : json()},
                         {"delete", remove}};
    const json answer = QV_TRY(answered(door.set_user(context.workspace_root, *email, change)));
    const json& user = at(answer, "user");
    // The email in the door's answer is preferred; the one from the call is used only when the
    // answer has none. The password is in none of the sentences that follow.
    const std::string words =
        text_at(user, "email", *email) + " (" + text_at(user, "id") + ", role " + text_at(user, "role") + ")";
    // The door tells what it did, since the arguments alone do not show it: the same role and
    // password make an account or change one, depending on whether it was there. Any word other
    // than the two tested reads as a change.
    const json& did = at(answer, "did");
    if (did == "deleted") {
        return text_answer("Deleted the user " + words +
                           ". Its sign-ins are ended. Records that pointed at it keep its id, which is nobody's now.");
    }
    if (did == "created") return text_answer("Made the user " + words + ". It can sign in with the password you gave.");
    // The sentence on ended sign-ins is added only for a new password; a change of role alone does
    // not mention them.
    return text_answer("Changed the user " + words + "." +
                       (has_password ? " It has the new password, and every sign-in it had is ended." : ""));
}

// ---- calls and secrets ----

Result<json> api_call(ProjectApiDoor& door, const json& args, const ToolContext& context) {
    // Lower case and surrounding blanks are accepted: " post " becomes POST. A missing or non-text
    // method becomes an empty string, which the check below refuses like any unknown one.
    const json* method_arg = member(args, "method");
    const std::string method =
        base::ascii_upper(method_arg != nullptr && method_arg->is_string()
                              ? base::trim_unicode_whitespace(method_arg->get_ref<const std::string&>())
                              : std::string_view());
    if (method != "GET" && method != "POST" && method != "PUT" && method != "PATCH" && method != "DELETE") {
        return std::unexpected(refused("method is one of GET, POST, PUT, PATCH, DELETE."));
    }
    const std::string path = trimmed_text(args, "path").value_or("");
    // Trimmed, so white space left anywhere splits it into more than one word.
    if (path.empty() || path.front() != '/' || base::split_unicode_whitespace(path).size() != 1) {
        return std::unexpected(
            refused("path is the address after the API's own, starting with /: /checkout, /data/posts?status=live."));
    }
    // Unset means that no body was given, and a null body counts as that too, because member
    // treats null as absent. Other JSON is passed on whatever its type.
    std::optional<json> body;
    if (const json* given = member(args, "body")) body = *given;
    const auto as = trimmed_text(args, "as");
    // Only a call that the door could not make is an error here. An answer with status 403 or 500
    // is a result like any other and is shown with its status, as it is often just what the caller
    // wants to check.
    const json answer = QV_TRY(answered(door.call(context.workspace_root, method, path, body, as)));
    std::vector<std::string> lines = {method + " " + path + " as " + as.value_or("a visitor") + " -> " +
                                      std::to_string(count_at(answer, "status"))};
    // An empty fallback, so that an answer without body text leads to "(no body)" and not to a "?"
    // that could be taken for the body.
    const std::string shown = text_at(answer, "body", "");
    if (shown.empty()) {
        lines.emplace_back("(no body)");
    } else if (const std::size_t characters = base::char_count(shown); characters > 6000) {
        // Counts and cuts by characters and not bytes, so text outside ASCII is measured the same
        // way in both places and no character is split. A body of exactly 6000 characters is shown
        // whole; a longer one is followed by its full length.
        lines.push_back(std::string(base::truncate_chars(shown, 6000)) + "\n\u2026 (the answer goes on; " +
                        std::to_string(characters) + " characters in all)");
    } else {
        lines.push_back(shown);
    }
    // What the endpoint printed and, below, the reason from the log are separate from the body and
    // appear only when the answer has them. The indentation sets their lines apart from the body
    // above.
    if (at(answer, "said").is_string()) lines.push_back("The code said:\n" + indented(text_at(answer, "said")));
    if (at(answer, "why").is_string())
        lines.push_back("Why, from the request log:\n" + indented(text_at(answer, "why")));
    return text_answer(joined(lines, "\n"));
}

Result<json> api_set_secret(ProjectApiDoor& door, const json& args, const ToolContext& context) {
    // Only trimmed and checked for being there; the rule about capitals and digits in the message
    // is not tested at this point.
    const auto name = trimmed_text(args, "name");
    if (!name) return std::unexpected(refused("name is required: capital letters, digits and _, such as MAIL_KEY."));
    // Stays unset when the value is missing, null or empty, and an unset value asks the door to
    // forget the secret. The value is not trimmed, so blanks around it are kept as part of the
    // secret.
    std::optional<std::string> value;
    // The value goes to the door only; no answer repeats it.
    if (const json* given = member(args, "value");
        given != nullptr && given->is_string() && !given->get_ref<const std::string&>().empty()) {
        value = given->get<std::string>();
    }
    // One call both keeps and forgets, depending on whether value is set; the two answers below
    // follow the same distinction.
    QV_TRY(done(door.set_secret(context.workspace_root, *name, value)));
    if (!value) return text_answer("The secret " + *name + " is forgotten.");
    return text_answer("The secret " + *name + " is kept. The code reads it as secrets." + *name +
                       "; it is in .quorvane-api/secrets.json, which is not committed.");
}

// Pairs each definition with the handler that serves it. The parameters declared here and those a
// handler reads are linked only by their names, and the defaults and ranges in the descriptions
// repeat the numbers passed to bounded, so a change on one side has to be made on the other.
std::vector<std::pair<ToolDefinition, Run>> api_tools() {
    // The record tools share this parameter, so its wording and its being required stay the same
    // in all of them.
    const auto collection = [] {
        return param("collection", "The collection's name, as in api_status.", ParamType::String, true);
    };
    // Marking a parameter as required here does not replace the checks in the handlers, which test
    // for missing values themselves and answer with an example of the right form.
    return {
        {api_status_definition(), api_status},
        {define("api_turn_on",
                "Turn the project's built-in API ON: writes api/quorvane-api.json, makes api/collections/, and starts "
                "serving on this machine. The API is the user's choice, so call this only when they asked for a "
                "backend, an API, or somewhere to keep their app's data. Then make its collections with "
                "api_define_collection. Also switches the API back on after it was switched off for now "
                "(api_turn_off, or the switch in the API window)."),
         api_turn_on},
        {define("api_apply",
                "Check the project's collection files (api/collections/*.json) and make the data agree with them. Call "
                "it after you add or edit a collection file by hand (api_define_collection and api_remove_collection "
                "apply by themselves). New collections, new fields and unique rules are applied. Anything that would "
                "DELETE data (a field or a collection you removed from the files) is held, not done, and stays held "
                "until you call this with allow_delete: do that only when the user has said the data may go. If the "
                "files have problems, nothing changes and every problem is listed with its file.",
                {param("allow_delete",
                       "Also take the held steps: fields and collections no longer in the files are deleted WITH "
                       "THEIR DATA. Default false.",
                       ParamType::Boolean)}),
         api_apply},
        {define(
             "api_query",
             "Read records from a collection of the project's built-in API, as the user's app would. filter is an "
             "object: {\"status\": \"live\"} is equals; a key may end in .ne .gt .gte .lt .lte .like (text "
             "contains) .in (a list) or .null (true/false), as in {\"views.gte\": 100, \"title.like\": \"hello\"}. "
             "All of them must hold.",
             {collection(), param("filter", "Field (or field.op) to value. Default: every record.", ParamType::Object),
              param("sort", "Fields to sort by, comma separated; a leading - is descending. Default: newest first.",
                    ParamType::String),
              param("limit", "How many records, 1 to 200. Default 20.", ParamType::Integer),
              param("page", "Which page of that size. Default 1.", ParamType::Integer)}),
         api_query},
        {define("api_add_records",
                "Put records into a collection of the project's built-in API: seed data so a new app is not empty, or "
                "test data. Each record is an object of the collection's fields (not id, created or updated). A "
                "relation field takes the id of a record that exists, so add those records first and use the ids "
                "this tool answers. Each record is checked like any the app sends: one that is refused is reported "
                "with the reason, and the others are still added.",
                {collection(), param("records",
                                     "The records to add, up to 200: [{\"title\": \"Hello\", \"status\": \"live\"}, "
                                     "...].",
                                     ParamType::Array, true)}),
         api_add_records},
        {define("api_requests",
                "The latest calls the user's app made to the project's built-in API (the API window's Requests tab): "
                "method, address, status, and for a refused call the reason, field by field. When the user's page "
                "shows nothing or a form will not save, look here first: the answer is usually one refused request.",
                {param("failed_only", "Only the calls that were refused or failed (status 400 and up). Default false.",
                       ParamType::Boolean),
                 param("limit", "How many of the latest, 1 to 100. Default 20.", ParamType::Integer)}),
         api_requests},
        {define("api_turn_off",
                "Switch the project's built-in API OFF for now, on this machine: it stops serving, and the user's app "
                "gets no answer until it is on again. Nothing is deleted: the collection files and all the data stay, "
                "and api_turn_on (or the switch in the API window) brings it back. Only when the user asked for it "
                "to stop."),
         api_turn_off},
        {define(
             "api_define_collection",
             "Create a collection in the project's built-in API, or change one that exists. It is applied at once: "
             "the file api/collections/<name>.json is written for you and the data follows, so there is nothing "
             "to edit and no api_apply to call. fields are ADDED to the collection; a field whose name it already "
             "has is REPLACED by the one you send (to make title required, send title again with required: "
             "true). Fields you do not name stay as they are. remove_fields takes fields out: they stop being "
             "served at once, but their data is HELD, not deleted, until the user allows it (api_apply with "
             "allow_delete), and sending the field again brings it back. A field is {\"name\": \"title\", "
             "\"type\": \"text\", \"required\": true, \"max\": 120}. Types: text, number, bool, date (a day or an "
             "RFC 3339 moment), json, relation (with \"to\": a collection that exists, so define that one first; "
             "the value is that record's id). Optional on a field: required, unique, default, min and max (text "
             "length or number value), choices (text), description. Every record already has id, created and "
             "updated: never define them. A field cannot be renamed, nor change to a type stored differently "
             "(text to number): add a new field instead. WHO MAY TOUCH THE RECORDS is said with access: "
             "{\"read\": \"anyone\", \"create\": \"signed_in\", \"update\": [\"owner\", \"role:admin\"], "
             "\"delete\": \"owner\"}. Each is one of anyone, signed_in (needs sign-in: api_set_sign_in), owner, "
             "role:<name>, nobody, or a list (any one is enough). access is the WHOLE block: an action you leave "
             "out of it is nobody's. A collection with no access at all is open to anyone, which is fine while "
             "building and wrong for an app that ships. owner names the field of type user that says whose a "
             "record is; the engine fills it in when a signed-in user creates a record, so the app does not send "
             "it. If anything is wrong, nothing is written and every problem is said.",
             {param("name",
                    "The collection's name: lowercase letters, digits and _, starting with a letter (posts, "
                    "order_items).",
                    ParamType::String, true),
              param("fields",
                    "Fields to add, or to replace by name: [{\"name\": \"title\", \"type\": \"text\", "
                    "\"required\": true}, ...].",
                    ParamType::Array),
              param("remove_fields", "Names of fields to take out of the collection. Their data is held, not deleted.",
                    ParamType::Array),
              param("description", "One line on what the collection holds.", ParamType::String),
              param("access",
                    "Who may read, create, update and delete: {\"read\": \"anyone\", \"create\": \"signed_in\", "
                    "\"update\": \"owner\", \"delete\": \"owner\"}. The whole block. The word \"open\" instead "
                    "takes the rules away.",
                    ParamType::Object),
              param("owner",
                    "The field of type user that says whose a record is (send that field in fields too, if it is "
                    "new). \"\" for none.",
                    ParamType::String)}),
         api_define_collection},
        {define("api_remove_collection",
                "Take a collection out of the project's built-in API: its file is removed and it stops being served "
                "at once. Its records are HELD, not deleted: defining the collection again brings them back, and they "
                "are deleted only by api_apply with allow_delete, when the user has said the data may go. Refused "
                "while another collection has a relation into it: change or remove that field first. Only when the "
                "user asked for the collection to go.",
                {param("name", "The collection's name, as in api_status.", ParamType::String, true)}),
         api_remove_collection},
        {define("api_update_records",
                "Change records in a collection of the project's built-in API. changes is a list of objects, each "
                "with the record's id and only the fields to change: [{\"id\": \"k3v9...\", \"status\": \"live\"}]. "
                "Fields you leave out stay as they are; null empties a field. Each change is checked like any the app "
                "sends: one that is refused is reported with the reason, and the others are still made. Get the ids "
                "from api_query.",
                {collection(), param("changes",
                                     "Up to 200 changes: [{\"id\": \"<the record's id>\", \"<field>\": <its new "
                                     "value>, ...}, ...].",
                                     ParamType::Array, true)}),
         api_update_records},
        {define("api_delete_records",
                "Delete records from a collection of the project's built-in API, by id. This is the user's data: "
                "delete only records the user asked you to delete, or test records you added yourself. Each deleted "
                "record, as it last was, stays in the feed of changes (api_events), so one deleted by mistake can be "
                "read back. Get the ids from api_query.",
                {collection(), param("ids", "The ids of the records to delete, up to 200: [\"k3v9...\", ...].",
                                     ParamType::Array, true)}),
         api_delete_records},
        {define("api_events",
                "The feed of changes of the project's built-in API: every record created, updated or deleted, in "
                "order, each with its number and the record after the change (for a deletion, as it last was). With "
                "no since: the latest changes, to see what the user's app, the user or another agent just did to the "
                "data. With since: everything after that change number, to follow on from where you last read. The "
                "user's app can follow the same feed over HTTP (api_status says how).",
                {param("since", "A change number: only what came after it. Default: the latest changes.",
                       ParamType::Integer),
                 param("collection", "Only changes to this collection (several: comma separated). Default: all.",
                       ParamType::String),
                 param("limit", "How many changes, 1 to 100. Default 20.", ParamType::Integer)}),
         api_events},
        {define("api_set_sign_in",
                "Turn SIGN-IN on or off for the project's built-in API, or change its settings. Sign-in gives the "
                "user's app its own users, with an email and a password, and nothing to build: POST /auth/signup and "
                "/auth/login with {\"email\", \"password\"} answer {user, token, expires}; the app then sends "
                "Authorization: Bearer <token> on its requests; GET /auth/me is the signed-in user, POST "
                "/auth/password {\"password\", \"new\"} changes the password, POST /auth/logout ends the sign-in. "
                "Turning it on writes api/sign-in.json and opens nothing: who may read and write each collection is "
                "said per collection (api_define_collection's access). Turning it off is refused while a collection's "
                "rules or a user field still need it; the accounts are kept either way. Only when the user asked for "
                "accounts, or to change how they work.",
                {param("on", "true: sign-in is on (with the settings below). false: off.", ParamType::Boolean, true),
                 param("sign_up",
                       "Who may make an account through the API: \"anyone\" (default), or \"nobody\" (only you, with "
                       "api_set_user).",
                       ParamType::String),
                 param("password_min", "The fewest characters a password may have, 6 to 128. Default 8.",
                       ParamType::Integer),
                 param("session_days", "How many days a sign-in lasts, 1 to 365. Default 30.", ParamType::Integer)}),
         api_set_sign_in},
        {define("api_users",
                "The users of the project's built-in API: the people who signed up in the user's app (or were made "
                "with api_set_user). Each with its id, email, role, when it was made and when it last signed in. "
                "Never a password: only its hash is kept, and it is not shown. A record points at a user by this id, "
                "in a field of type user.",
                {param("like", "Only users whose email holds this text. Default: all.", ParamType::String),
                 param("limit", "How many, newest first, 1 to 200. Default 50.", ParamType::Integer)}),
         api_users},
        {define("api_set_user",
                "Make or change a user of the project's built-in API, by email. An email with no account: the account "
                "is made (password is then required; role defaults to \"user\"). An email that has one: role gives it "
                "that role (\"admin\" is how a collection's rule role:admin is met), and password replaces its "
                "password and ends every sign-in it has. delete: true deletes the account and ends its sign-ins; "
                "records that point at it are left as they are, with nobody as their owner. A password you send here "
                "is seen in this chat: use it for test accounts, or as a first password the person then changes. "
                "Only for what the user asked.",
                {param("email", "The user's email (or its id, for one that exists).", ParamType::String, true),
                 param("role", "The role to give: lowercase letters, digits and _ (user, admin, editor).",
                       ParamType::String),
                 param("password", "A new password. Required to make an account.", ParamType::String),
                 param("delete", "Delete the account. Default false.", ParamType::Boolean)}),
         api_set_user},
        {api_endpoints_definition(), api_endpoints},
        {define(
             "api_call",
             "Call the project's built-in API the way the user's app would, over HTTP, and see the answer. Use it "
             "to try a custom endpoint you just wrote, and to check that a collection's access rules let in who "
             "they should and keep out who they should. With as (a user's email), the call is made signed in as "
             "that user; without it, as a visitor who is not signed in. The answer shows the status, the body, "
             "what the endpoint's code said with console.log, and for a failure the reason from the request log, "
             "which the caller is not always told. This really does what it asks: a POST creates, a DELETE "
             "deletes.",
             {param("method", "GET, POST, PUT, PATCH or DELETE.", ParamType::String, true),
              param("path",
                    "The address after the API's own, with its query: /checkout, /data/posts?status=live, /auth/me.",
                    ParamType::String, true),
              param("body", "The JSON to send.", ParamType::Object),
              param("as", "The email (or id) of a user to be signed in as. Default: a visitor.", ParamType::String)}),
         api_call},
        {define("api_set_secret",
                "Keep a SECRET for the custom endpoints of the project's built-in API: a mail provider's key, a "
                "payment key, a webhook's signing secret. The code reads it as secrets.NAME. It is kept in the "
                "project's data folder (.quorvane-api/secrets.json), which is never committed, so it must never be "
                "written into a file in api/routes/. On a server it is given in the environment instead, as "
                "QUORVANE_API_SECRET_<NAME>. Without a value, the secret is forgotten. The value you send is seen in "
                "this chat: ask the user to paste a key they are willing to show here, or have them set it "
                "themselves.",
                {param("name", "Capital letters, digits and _, starting with a letter: MAIL_KEY.", ParamType::String,
                       true),
                 param("value", "The secret. Leave it out to forget the secret.", ParamType::String)}),
         api_set_secret},
    };
}

}  // namespace

// Accepts posts and order_items; refuses Posts, 2fa, _drafts and my-list. Since neither a dot nor
// a slash can occur, a name that passes is a single file name under api/collections/.
bool is_collection_name(std::string_view name) {
    // The test for an empty name has to come first, as front() on an empty view is undefined. The
    // first character is held to a letter here, because the test below would also let a digit or
    // an underscore through.
    if (name.empty() || name.front() < 'a' || name.front() > 'z') return false;
    // Compares with plain ASCII ranges, so the result does not depend on the locale, and every
    // byte of a letter such as é is refused.
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Call once per dispatcher, with a door that is set up: the handlers use it by reference and do
// not test for null.
void register_project_api_tools(ToolDispatcher& dispatcher, const std::shared_ptr<ProjectApiDoor>& door) {
    // The loop keeps the returned vector alive until it ends, and nothing else refers to it, so
    // its definitions and handlers can be moved out. The non-const reference is needed for that;
    // with const the moves would turn into copies.
    for (auto& [definition, run] : api_tools()) {
        // All the tools are given the same door, so a change made through one is seen by the
        // others when they next ask for the status.
        dispatcher.register_tool(std::make_shared<ApiTool>(std::move(definition), std::move(run), door));
    }
}

}  // namespace quorvane::agent_tools
