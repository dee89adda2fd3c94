/*
 * Turns JSON about a project's API into the plain text a tool answers with. The small readers at
 * the top take one member each and fall back to null, "?", a number or an empty list when it is
 * missing or of the wrong type, so the report functions can read on without checks of their own.
 * status_report_text is the widest report: it puts together the collection, open-access and
 * sign-in texts with the endpoints, problems and pending steps. endpoint_report_line and
 * apply_report stand apart from it and serve other callers. No state is kept between calls apart
 * from two constant fallback values.
 */
#include "quorvane/agent_tools/project_api/api_report.hpp"

#include "quorvane/agent_tools/project_api/api_text.hpp"

namespace quorvane::agent_tools {
namespace {

// Returns a reference into object, or to a shared null when object is not an object or lacks the
// member. The null is static so that the reference outlives the call; for the same reason object
// must not be a temporary whose member is used later.
const nlohmann::json& at(const nlohmann::json& object, std::string_view name) {
    static const nlohmann::json kNull;
    if (!object.is_object()) return kNull;
    const auto it = object.find(name);
    return it == object.end() ? kNull : *it;
}

// An empty string counts as text and is returned as it is; the fallback covers only missing
// members and other types.
std::string text_at(const nlohmann::json& object, std::string_view name, std::string_view fallback = "?") {
    const nlohmann::json& value = at(object, name);
    return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

bool is_text(const nlohmann::json& object, std::string_view name) { return at(object, name).is_string(); }

// Only the JSON boolean true counts. The number 1 and the string "true" compare unequal and read
// as false.
bool flag_at(const nlohmann::json& object, std::string_view name) { return at(object, name) == true; }

std::uint64_t count_at(const nlohmann::json& object, std::string_view name, std::uint64_t fallback = 0) {
    const nlohmann::json& value = at(object, name);
    if (!value.is_number_integer()) return fallback;
    // A negative count gives the fallback, because converting it to unsigned would print an
    // enormous number. A fractional value such as 3.0 has already been turned away above.
    if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) return fallback;
    return value.get<std::uint64_t>();
}

// Callers loop over the result directly. Handing back an empty array for other types matters
// because a json string or object can also be iterated, and its contents would then be taken for
// entries.
const nlohmann::json& list_at(const nlohmann::json& object, std::string_view name) {
    static const nlohmann::json kEmpty = nlohmann::json::array();
    const nlohmann::json& value = at(object, name);
    return value.is_array() ? value : kEmpty;
}

// The separator is placed by position, so an empty part still keeps its place between two
// separators.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += separator;
        out += parts[i];
    }
    return out;
}

// Expects a string or an array, which access_report_line makes sure of. An array means that any
// one of its entries is enough, hence the "or"; entries that are not strings are skipped.
std::string rule_words(const nlohmann::json& rule) {
    if (rule.is_string()) return access_phrase(rule).value_or(std::string());
    std::vector<std::string> words;
    for (const auto& item : rule) {
        if (item.is_string()) words.push_back(*access_phrase(item));
    }
    return joined(words, " or ");
}

std::string indented_paragraph(std::string head, const nlohmann::json& steps) {
    for (const auto& step : steps) {
        if (step.is_string()) head += "\n  " + step.get<std::string>();
    }
    return head;
}

// Tells whether indented_paragraph would have anything to list, so that apply_report does not
// print a heading with nothing under it.
bool has_text(const nlohmann::json& list) {
    for (const auto& item : list) {
        if (item.is_string()) return true;
    }
    return false;
}

}  // namespace

// The double braces make an object with a "text" member; single braces would make an array of two
// strings.
nlohmann::json text_answer(std::string text) { return nlohmann::json{{"text", std::move(text)}}; }

std::string field_report_line(const nlohmann::json& field) { return field_line(field); }

// Looks up the rule by key but prints it under label, since the wording differs: "create" is shown
// as "add". A rule that is missing or null lets nobody in, so label "add" without a rule gives
// "add: nobody".
std::string access_report_line(const nlohmann::json& access, std::string_view key, std::string_view label) {
    const nlohmann::json& rule = at(access, key);
    const std::string words = rule.is_string() || rule.is_array() ? rule_words(rule) : std::string("nobody");
    return std::string(label) + ": " + words;
}

// A collection is open when its access is missing or null. An empty access object is the opposite
// case: it is not listed here, and collection_report_line shows all four of its actions as
// "nobody".
std::vector<std::string> open_collection_names(const nlohmann::json& collections) {
    std::vector<std::string> names;
    if (!collections.is_array()) return names;
    for (const auto& collection : collections) {
        if (at(collection, "access").is_null() && is_text(collection, "name"))
            names.push_back(text_at(collection, "name"));
    }
    return names;
}

// Gives one line for the name, record count and fields, and a second one with the rules when
// access is an object. A collection without rules gets no second line; status_report_text names it
// in the list of open ones instead.
std::string collection_report_line(const nlohmann::json& collection) {
    std::vector<std::string> fields;
    for (const auto& field : list_at(collection, "fields")) fields.push_back(field_report_line(field));
    const std::uint64_t records = count_at(collection, "records");
    std::string out = "  " + text_at(collection, "name") + " (" + std::to_string(records) + " record" +
                      std::string(plural(records)) +
                      "): " + (fields.empty() ? "no fields of its own" : joined(fields, "; "));
    const nlohmann::json& access = at(collection, "access");
    if (access.is_object()) {
        out += "\n      who may " + access_report_line(access, "read", "read") + "; " +
               access_report_line(access, "create", "add") + "; " + access_report_line(access, "update", "change") +
               "; " + access_report_line(access, "delete", "delete");
        // The owner field is explained only next to the rules, where the word can appear.
        if (is_text(collection, "owner")) {
            out += " (a record's owner is the user in its " + text_at(collection, "owner") + " field)";
        }
    }
    return out;
}

// Describes the sign-in settings together with the routes an app has to call, so the agent can
// write the client from this text alone.
std::string sign_in_report_line(const nlohmann::json& status) {
    const nlohmann::json& sign_in = at(status, "sign_in");
    if (!sign_in.is_object()) return "Sign-in is off: the API has no users of its own. api_set_sign_in turns it on.";
    // Without a url the routes are still printed, with a readable placeholder in front of them.
    const std::string url = text_at(status, "url", "<the API's address>");
    const std::uint64_t users = count_at(status, "users");
    // Only the exact value "nobody" closes sign-up; a missing or different value is described as
    // open to anyone.
    const std::string words =
        at(sign_in, "sign_up") == "nobody" ? "accounts are made only with api_set_user" : "anyone may sign up";
    return "Sign-in is on (" + std::to_string(users) + " user" + std::string(plural(users)) + "; " + words +
           "; a password has at least " + std::to_string(count_at(sign_in, "password_min", 8)) +
           " characters; a sign-in lasts " + std::to_string(count_at(sign_in, "session_days", 30)) +
           " days). The app signs a person up with POST " + url + "/auth/signup and in with POST " + url +
           "/auth/login, both {\"email\", \"password\"}, answered {user, token, expires}; it then sends "
           "Authorization: Bearer <token> on its requests. GET " +
           url + "/auth/me is who is signed in, POST " + url +
           "/auth/password {\"password\", \"new\"} changes the password, POST " + url +
           "/auth/logout ends the sign-in.";
}

// Methods ["GET", "POST"] with path "/pay", access "user" and file "pay.js" give "  GET, POST /pay
// (user)  pay.js". Without methods the path comes first, and a problem adds an indented second
// line.
std::string endpoint_report_line(const nlohmann::json& endpoint) {
    std::vector<std::string> methods;
    for (const auto& method : list_at(endpoint, "methods")) {
        if (method.is_string()) methods.push_back(method.get<std::string>());
    }
    std::string out =
        "  " + (methods.empty() ? std::string() : joined(methods, ", ") + " ") + text_at(endpoint, "path");
    if (is_text(endpoint, "access")) out += "  (" + text_at(endpoint, "access") + ")";
    out += "  " + text_at(endpoint, "file");
    if (is_text(endpoint, "problem")) out += "\n      PROBLEM, so it answers 500: " + text_at(endpoint, "problem");
    return out;
}

// Returns no paragraphs, one or two, with the applied steps ahead of the held ones. An empty
// result means the outcome listed no steps as text, and the caller has to find its own words for
// that.
std::vector<std::string> apply_report(const nlohmann::json& outcome) {
    std::vector<std::string> paragraphs;
    if (has_text(list_at(outcome, "done")))
        paragraphs.push_back(indented_paragraph("Applied:", list_at(outcome, "done")));
    if (has_text(list_at(outcome, "held"))) {
        paragraphs.push_back(indented_paragraph(
            "HELD, because it deletes data (the data is still there; the user decides in the API window, or you call "
            "api_apply with allow_delete once they said yes):",
            list_at(outcome, "held")));
    }
    return paragraphs;
}

// Collects lines from the general to the particular and joins them at the end. Collections,
// sign-in and endpoints appear only while the API runs; problems, blocked reasons and pending
// steps are reported even when it does not.
std::string status_report_text(const nlohmann::json& status) {
    // Nothing else in the status is read for a project whose API was never enabled, and a missing
    // flag counts as not enabled.
    if (!flag_at(status, "enabled")) {
        return "This project has no API yet. It stays off until the user wants one; when they ask for a backend, an "
               "API or somewhere to keep their app's data, api_turn_on turns it on.";
    }
    std::vector<std::string> lines;
    const bool running = flag_at(status, "running");
    if (!is_text(status, "url") || !running) {
        // An error text separates an API that failed to run from one that was switched off, which
        // need different next steps.
        lines.push_back(is_text(status, "error")
                            ? "The project's API is on but NOT running: " + text_at(status, "error")
                            : "The project's API is switched off for now on this machine (the switch in the API "
                              "window, or api_turn_off). Its files and data are untouched; api_turn_on switches it "
                              "back on.");
    } else {
        const std::string url = text_at(status, "url");
        lines.push_back("The project's API is on at " + url + ". Records are at " + url +
                        "/data/<collection> (GET a page with ?field=value, ?field.gt= .gte .lt .lte .ne .like .in "
                        ".null, &sort=-created,title, &page=, &perPage=; POST creates; GET, PATCH and DELETE " +
                        url + "/data/<collection>/<id>). What changed is at " + url +
                        "/events?since=<the last seq you saw> (created, updated and deleted records in order; "
                        "&wait=25 holds the call until something changes, &collection= narrows it, since=now starts "
                        "from here).");
    }
    if (running) {
        const nlohmann::json& collections = list_at(status, "collections");
        for (const auto& collection : collections) lines.push_back(collection_report_line(collection));
        if (collections.empty()) lines.emplace_back("It has no collections yet: api_define_collection makes one.");
        // The warning is one line naming all open collections, and it is left out when there are
        // none.
        if (const auto open = open_collection_names(collections); !open.empty()) {
            lines.push_back(
                "OPEN to anyone who can reach the API, to read, add, change and delete (no access rules): " +
                joined(open, ", ") +
                ". Fine while the app is being built; before it ships, give each its rules with "
                "api_define_collection's access.");
        }
        lines.push_back(sign_in_report_line(status));
        const nlohmann::json& endpoints = list_at(status, "endpoints");
        if (endpoints.empty()) {
            lines.emplace_back(
                "Custom endpoints: none. What plain data cannot do (a checkout, a webhook, a mail sent) "
                "is a JavaScript file in api/routes/; api_endpoints says how.");
        } else {
            std::vector<std::string> short_forms;
            // Counts the endpoints with a problem text. The status gives only the number and
            // points to api_endpoints for the details, which keeps this report short.
            std::size_t broken = 0;
            for (const auto& endpoint : endpoints) {
                short_forms.push_back(endpoint_line(endpoint));
                if (is_text(endpoint, "problem")) ++broken;
            }
            std::string mistakes;
            // One and several need different grammar: 2 broken endpoints give " 2 have a mistake
            // in their code", and 0 leaves the text empty. The leading space sets it off from the
            // full stop before it.
            if (broken == 1) mistakes = " 1 has a mistake in its code (api_endpoints says what).";
            if (broken > 1) {
                mistakes = " " + std::to_string(broken) + " have a mistake in their code (api_endpoints says what).";
            }
            lines.push_back("Custom endpoints: " + joined(short_forms, ", ") + "." + mistakes);
        }
    }
    if (const nlohmann::json& problems = list_at(status, "problems"); !problems.empty()) {
        lines.emplace_back("The files have problems, so the API still serves the last good definition:");
        for (const auto& problem : problems) {
            lines.push_back("  " + text_at(problem, "at") + ": " + text_at(problem, "message"));
        }
    }
    const nlohmann::json& blocked = list_at(status, "blocked");
    if (!blocked.empty()) {
        lines.emplace_back("The files cannot be applied as they are:");
        for (const auto& reason : blocked) {
            if (reason.is_string()) lines.push_back("  " + reason.get<std::string>());
        }
    }
    // Pending steps are shown only when nothing is blocked, because api_apply would be the wrong
    // advice while the files cannot be applied.
    if (const nlohmann::json& pending = list_at(status, "pending"); !pending.empty() && blocked.empty()) {
        lines.emplace_back("Waiting to be applied (api_apply):");
        for (const auto& step : pending) {
            lines.push_back("  " + text_at(step, "words") +
                            (flag_at(step, "deletes")
                                 ? "  <- DELETES DATA: only with allow_delete, and only when the user said so"
                                 : ""));
        }
    }
    return joined(lines, "\n");
}

}  // namespace quorvane::agent_tools
