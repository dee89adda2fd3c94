/*
 * Builds the wording that the project API tools show: two tool definitions with long descriptions,
 * and short phrases made from JSON that describes fields, endpoints, filter values and access
 * rules. The private helpers read JSON tolerantly: a missing or mistyped member becomes a question
 * mark or is left out, so one malformed entry still yields a line. The formatting functions share
 * no state and call no service; they depend on their arguments alone.
 */
#include "quorvane/agent_tools/project_api/api_text.hpp"

#include <string_view>

namespace quorvane::agent_tools {
namespace {

// api_status's description: the intro, the collection guide, the closing line.
constexpr std::string_view kStatusIntro =
    "The project's BUILT-IN API (the Studio's API window): whether it is on, its address, every "
    "collection with its fields and record count, changes waiting to be applied, and problems in the "
    "files. Look here before writing a backend for the user's app: the project may already have one, or "
    "can have one in a minute without any server code. api_define_collection creates and changes "
    "collections for you. ";
// Ends without a space, because kStatusClosing brings its own leading one. The pieces are joined
// with no separator, so an edit to either end has to keep exactly one space between them.
constexpr std::string_view kCollectionGuide =
    "A collection is one file, api/collections/<name>.json (the file's name is the collection's; "
    "lowercase letters, digits and _): {\"description\": \"...\", \"fields\": [{\"name\": \"title\", "
    "\"type\": \"text\", \"required\": true, \"max\": 120}, ...]}. Field types: text, number, bool, date "
    "(a day or an RFC 3339 moment), json, relation (with \"to\": another collection; the value is that "
    "record's id), user (a signed-in user's id; needs sign-in). Optional on a field: required, unique, "
    "default, min and max (text length or number value), choices (text). Every record also has id, "
    "created and updated, kept by the engine: never define them. Beside \"fields\" a file may say who may "
    "touch the records: \"access\": {\"read\": \"anyone\", \"create\": \"signed_in\", \"update\": "
    "[\"owner\", \"role:admin\"], \"delete\": \"owner\"} with \"owner\": \"<a user field>\". Unknown keys "
    "are refused, so write only these.";
constexpr std::string_view kStatusClosing = " After adding or editing a collection file by hand, call api_apply.";

// api_endpoints's description: the intro and the endpoint guide.
constexpr std::string_view kEndpointsIntro =
    "The CUSTOM ENDPOINTS of the project's built-in API: what plain data cannot do (a checkout, a "
    "webhook, a sum across collections, a mail sent), written by you as JavaScript files in the project "
    "and run inside the API, with no server to set up. Lists each endpoint with the methods it answers, "
    "who may call it, its file and any mistake in its code, and the names of the secrets the code may "
    "read. ";
constexpr std::string_view kEndpointGuide =
    "A custom endpoint is one JavaScript file: api/routes/checkout.js answers at /checkout, "
    "api/routes/orders/[id]/pay.js at /orders/<anything>/pay (req.params.id), api/routes/reports/index.js "
    "at /reports. It exports one function per method it answers, named GET, POST, PUT, PATCH or DELETE: "
    "export async function POST(req) { ... }. req is { method, path, params, query, headers, body (the "
    "JSON sent, parsed), text (as sent), user ({id, email, role}, or null for a visitor) }. Return a "
    "value and it is the 200 JSON answer; return reply(status, body, headers) for another status; return "
    "nothing for 204; call fail(status, message) to refuse in the API's own error shape. export const "
    "access = \"signed_in\" (or \"anyone\", \"role:admin\", \"nobody\", or a list) is checked before the "
    "code runs; with none, anyone may call it. Inside the code: db.list(collection, { status: \"live\", "
    "\"views.gte\": 3, sort: \"-created\", perPage: 50 }) answers { items, total, page, perPage }; "
    "db.get(collection, id); db.create(collection, record); db.update(collection, id, changes); "
    "db.delete(collection, id). The code is the project's owner: the collections' access rules do NOT "
    "bind it, so it must check req.user itself. auth.user(idOrEmail) (null when there is none), "
    "auth.createUser(email, password, role), auth.setPassword(who, password), auth.setRole(who, role), "
    "auth.signInAs(who) (answers { token, expires, user }). await fetch(url, { method, headers, body }) "
    "answers { ok, status, headers, text(), json() }. secrets.NAME is a secret kept with api_set_secret. "
    "crypto.randomToken(), crypto.sha256(text), crypto.hmacSha256(key, text). console.log shows in "
    "api_requests and api_call. There is no import, no require, no npm package, no timer and no disk: a "
    "file stands alone, has 64 MB and 10 seconds, and every request starts a new world, so nothing is "
    "kept between requests except in the collections. A saved file is live at once: there is nothing to "
    "apply. Try it with api_call.";

// A value of another type, such as a number where a name belongs, prints as "?" and does not
// throw, which a plain get<std::string>() would.
std::string text_or_question_mark(const nlohmann::json& value) {
    return value.is_string() ? value.get<std::string>() : std::string("?");
}

// Indent -1 keeps the JSON on one line. The replace handler turns invalid UTF-8 into the
// replacement character; with the default handler dump would throw on such a string.
std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The member, or nullptr when it is absent.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
    // A value that is no object counts as having no members, so callers can pass list entries
    // without checking them first. The pointer found below points into the object and lasts only
    // as long as it does.
    if (!object.is_object()) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Only the boolean true counts; the number 1 and the text "true" do not.
bool is_true(const nlohmann::json& object, std::string_view name) {
    const nlohmann::json* value = member(object, name);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// The member when present and not null.
const nlohmann::json* given(const nlohmann::json& object, std::string_view name) {
    // Differs from member in that a null value counts as absent, so "max": null adds nothing to a
    // line instead of printing "max null".
    const nlohmann::json* value = member(object, name);
    return value == nullptr || value->is_null() ? nullptr : value;
}

// Strings go in without quotes, lists are joined with commas, and anything else is written as
// JSON: ["live", "draft"] becomes live,draft and 100 becomes 100. Lists inside lists are flattened
// by the recursion, and an empty list adds nothing.
void append_filter_text(const nlohmann::json& value, std::string& out) {
    if (value.is_string()) {
        out += value.get<std::string>();
    } else if (value.is_array()) {
        bool first = true;
        for (const auto& item : value) {
            if (!first) out += ',';
            first = false;
            append_filter_text(item, out);
        }
    } else {
        out += compact(value);
    }
}

}  // namespace

// The tool takes no parameters, hence the empty list at the end. The text is assembled in a string
// first because string_view has no operator for joining.
ToolDefinition api_status_definition() {
    std::string description(kStatusIntro);
    description += kCollectionGuide;
    description += kStatusClosing;
    return ToolDefinition{"api_status", std::move(description), "api", {}};
}

ToolDefinition api_endpoints_definition() {
    std::string description(kEndpointsIntro);
    description += kEndpointGuide;
    return ToolDefinition{"api_endpoints", std::move(description), "api", {}};
}

// Describes a field in a fixed order: name, type, relation target, flags, choices, bounds,
// default. A text field status with choices live and draft and default live gives: status text,
// one of live/draft, default "live". The quotes around the default come from compact, which writes
// JSON, while choices are added as bare text.
std::string field_line(const nlohmann::json& field) {
    const nlohmann::json* name = member(field, "name");
    const nlohmann::json* type = member(field, "type");
    std::string line = (name ? text_or_question_mark(*name) : "?") + " " + (type ? text_or_question_mark(*type) : "?");
    if (const nlohmann::json* to = member(field, "to"); to != nullptr && to->is_string()) {
        line += " -> " + to->get<std::string>();
    }
    for (const std::string_view flag : {"required", "unique"}) {
        if (is_true(field, flag)) line += ", " + std::string(flag);
    }
    if (const nlohmann::json* choices = member(field, "choices"); choices != nullptr && choices->is_array()) {
        std::string joined;
        for (const auto& choice : *choices) {
            if (!choice.is_string()) continue;
            if (!joined.empty()) joined += '/';
            joined += choice.get<std::string>();
        }
        line += ", one of " + joined;
    }
    // The test is for presence and not for a non-zero value, so a min of 0 is still printed.
    for (const std::string_view bound : {"min", "max"}) {
        if (const nlohmann::json* value = given(field, bound))
            line += ", " + std::string(bound) + " " + compact(*value);
    }
    if (const nlohmann::json* value = given(field, "default")) line += ", default " + compact(*value);
    return line;
}

// Methods come first, each followed by a space, then the path: GET and POST on /checkout give "GET
// POST /checkout". With no usable methods the path stands alone, and a missing path prints as "?".
std::string endpoint_line(const nlohmann::json& endpoint) {
    std::string line;
    if (const nlohmann::json* methods = member(endpoint, "methods"); methods != nullptr && methods->is_array()) {
        for (const auto& method : *methods) {
            if (!method.is_string()) continue;
            line += method.get<std::string>();
            line += ' ';
        }
    }
    const nlohmann::json* path = member(endpoint, "path");
    return line + (path ? text_or_question_mark(*path) : "?");
}

std::string filter_value_text(const nlohmann::json& value) {
    std::string out;
    append_filter_text(value, out);
    return out;
}

// Takes one word of a rule, so a rule that is a list has to be split by the caller; a list or any
// other non-text value gives nullopt. Unknown words come back unchanged.
std::optional<std::string> access_phrase(const nlohmann::json& word) {
    if (!word.is_string()) return std::nullopt;
    const std::string text = word.get<std::string>();
    if (text == "owner") return "the record's owner";
    if (text == "signed_in") return "anyone signed in";
    if (text == "anyone" || text == "nobody") return text;
    // The 5 is the length of "role:", so role:admin reads "users with the role admin".
    if (text.starts_with("role:")) return "users with the role " + text.substr(5);
    return text;
}

}  // namespace quorvane::agent_tools
