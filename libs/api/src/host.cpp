/*
 * Carries out the calls that an endpoint's code makes on its host: records, users, secrets,
 * hashing, logging and outgoing HTTP. host_call takes an operation's name and its arguments as
 * JSON text, dispatch picks the branch by name, and the outcome goes back as JSON text under
 * either "ok" or "err". Failures travel as Error values and become a status, code and message only
 * at the end. The db branches give the engine no caller, so no caller's access rules are weighed
 * here. host.engine must be set before a call, and host.deadline bounds fetch.
 */
#include "host.hpp"

#include <algorithm>

#include "quorvane/api/engine.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/client.hpp"

namespace quorvane::api {

using nlohmann::json;

namespace {

// 5 * 1024 * 1024 bytes. An answer of exactly this size is accepted; one byte more is refused.
constexpr std::size_t kFetchLimit = 5242880;

// A refusal of the host itself, answered with its own status and the word "refused".
Error refused(std::uint16_t status, std::string message) {
    return answered_error(Error::Kind::Refused, status, "refused", std::move(message));
}

using HostResult = Result<json>;

// A missing argument reads as null, so the branches need no length checks. The null is static
// because a reference to it is returned; otherwise the reference points into args and lives only
// as long as they do.
const json& arg(const json& args, std::size_t i) {
    static const json kNull;
    return i < args.size() ? args[i] : kNull;
}

// The operation and the phrase form the message, as in "db.get needs a record's id". Only the type
// is checked: an empty string passes.
Result<std::string> host_arg(const json& args, std::size_t i, std::string_view op, std::string_view phrase) {
    const json& v = arg(args, i);
    if (!v.is_string()) return std::unexpected(refused(400, std::string(op) + " needs " + std::string(phrase)));
    return v.get<std::string>();
}

// Arrays are joined with commas at every depth, so [1,["a",true]] gives "1,a,true". Strings go in
// without quotes; other values keep their JSON form, and a null inside an array becomes "null".
std::string value_text(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_array()) {
        std::string out;
        for (std::size_t i = 0; i < value.size(); ++i) out += (i ? "," : "") + value_text(value[i]);
        return out;
    }
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Turns an object into the pairs a query string would give: {"limit":10,"tag":["a","b"],"x":null}
// becomes limit=10 and tag=a,b. Null drops the pair, while false stays as "false". Anything but an
// object gives no pairs, so db.list works without a second argument.
QueryPairs query_pairs_from_value(const json& value) {
    QueryPairs pairs;
    if (!value.is_object()) return pairs;
    for (const auto& [name, item] : value.items())
        if (!item.is_null()) pairs.emplace_back(name, value_text(item));
    return pairs;
}

// Passes a failure on unchanged and converts only a success, so to_json never sees a missing
// value.
template <typename T, typename F>
HostResult record_call(Result<T> result, F&& to_json) {
    if (!result) return std::unexpected(std::move(result).error());
    return to_json(*result);
}

// The characters HTTP allows in a method or header name. Space, colon, control characters and
// bytes outside ASCII are excluded, since they would end or split the name.
bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

// CR and LF would end the header line and start another one. An empty value is allowed.
bool is_header_value(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Judges headers that come back, more strictly than is_header_value judges those sent: only tab
// and visible ASCII with space pass.
bool is_printable_value(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u <= 0x7e);
    });
}

// True when the call sends one of the project's secrets, in a header or in
// its body: it then follows a redirect only within its own origin, so the
// secret never goes on to a server that the redirect names (one header the
// client knows for a key, Authorization, is not the only way a key is sent).
bool sends_a_secret(const EndpointHost& host, const net::ClientRequest& request) {
    if (!host.engine || !host.engine->project()) return false;
    for (const auto& [name, value] : all_secrets(*host.engine->project())) {
        // An empty text is found in every string, so one empty secret would otherwise mark every
        // request as carrying a key.
        if (value.empty()) continue;
        if (request.body.find(value) != std::string::npos) return true;
        // Searched as a part of the value, so a secret behind a prefix such as "Bearer " is found
        // too.
        for (const auto& [header, text] : request.headers)
            if (text.find(value) != std::string::npos) return true;
    }
    return false;
}

// Makes one outgoing HTTP call within the time the endpoint has left. Target, method, time and
// headers are checked before anything is sent. An HTTP error status from the server is still a
// success here and comes back in "status"; only a call without a complete answer fails.
HostResult host_fetch(EndpointHost& host, const json& options) {
    const json url_value = options.is_object() && options.contains("url") ? options["url"] : json();
    const std::string url = url_value.is_string() ? url_value.get<std::string>() : std::string();
    // A url that is missing or not a string is checked as empty text, which has no scheme and so
    // gets the ordinary 400.
    if (auto refusal = check_fetch_target(url_value.is_string() ? std::string_view(url) : std::string_view()))
        return std::unexpected(refused(400, *refusal));
    const json method_value = options.contains("method") ? options["method"] : json();
    const std::string method = method_value.is_string() ? method_value.get<std::string>() : "GET";
    if (!is_token(method)) return std::unexpected(refused(400, "fetch was given a method that is not one"));
    // The cast drops fractions of a millisecond, so with 0.9 ms left this is 0 and the call is
    // refused below.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(host.deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
        return std::unexpected(refused(504, "the code's time was up before the call out could be made"));

    net::ClientRequest request;
    request.method = method;
    request.url = url;
    if (auto headers = options.find("headers"); headers != options.end() && headers->is_object()) {
        for (const auto& [name, value] : headers->items()) {
            // A value that is not a string is sent in its JSON form, so 5 goes out as "5" and true
            // as "true".
            const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
            // A name or value that would split into another header is refused, not sent.
            if (!is_token(name) || !is_header_value(text))
                return std::unexpected(
                    refused(502, "no answer from " + url + ": the header \"" + name + "\" cannot be sent"));
            request.headers.add(name, text);
        }
    }
    if (auto body = options.find("body"); body != options.end() && body->is_string())
        request.body = body->get<std::string>();
    // The first timeout is at most 10 seconds and neither exceeds the time left: with 25 s left
    // they are 10 s and 25 s, with 4 s left both are 4 s.
    request.timeouts = net::Timeouts{std::min<std::chrono::milliseconds>(left, std::chrono::seconds(10)), left, {}};
    // Must come after the headers and the body are filled in, because those are what is searched.
    request.carries_key = sends_a_secret(host, request);

    net::HttpClient client;
    std::string body;
    bool too_large = false, answered = false;
    auto sent = client.stream(
        request,
        [&](std::string_view chunk) {
            // Checked before appending, so the buffer never grows past the limit, however much the
            // server sends.
            if (body.size() + chunk.size() > kFetchLimit) {
                too_large = true;
                return false;  // stop reading: the answer is refused whatever comes after
            }
            body.append(chunk);
            return true;
        },
        [&](int, const net::Headers&) { answered = true; });
    // Tested before the outcome of the transfer: stopping the read was this function's own doing,
    // and the caller should hear of the size, not of a broken connection.
    if (too_large) return std::unexpected(refused(502, "the answer from " + url + " is larger than 5 MB"));
    if (!sent) {
        // The header callback tells the two failures apart: once it has run, the server did answer
        // and the body was cut short.
        const char* what = answered ? "the answer broke off from" : "no answer from";
        return std::unexpected(refused(502, std::string(what) + " " + url + ": " + sent.error().message));
    }
    json headers = json::object();
    // Names are lowered so the code can look up "content-type" however the server wrote it. If a
    // name occurs again, the later value replaces the earlier one. A value with other than
    // printable characters becomes empty, but its name stays visible.
    for (const auto& [name, value] : sent->headers) {
        std::string lower = name;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        headers[lower] = is_printable_value(value) ? value : std::string();
    }
    // The answer travels as JSON text, which must be UTF-8, so a binary body does not come back
    // byte for byte.
    return json{{"status", sent->status}, {"headers", std::move(headers)}, {"body", base::utf8_lossy(body)}};
}

// Each branch returns, and required text arguments are checked before the engine is called.
// Optional or free-form arguments go on as they are, or as null when left out.
HostResult dispatch(EndpointHost& host, std::string_view op, const json& args) {
    ApiEngine& engine = *host.engine;
    auto same = [](const json& v) { return v; };
    if (op == "db.list") {
        const std::string c = QV_TRY(host_arg(args, 0, op, "a collection's name"));
        return record_call(engine.list_records(c, query_pairs_from_value(arg(args, 1))),
                           [](const RecordPage& p) { return page_json(p); });
    }
    if (op == "db.get") {
        const std::string c = QV_TRY(host_arg(args, 0, op, "a collection's name"));
        const std::string id = QV_TRY(host_arg(args, 1, op, "a record's id"));
        return record_call(engine.get_record(c, id), same);
    }
    if (op == "db.create") {
        const std::string c = QV_TRY(host_arg(args, 0, op, "a collection's name"));
        return record_call(engine.create_record(c, arg(args, 1)), same);
    }
    if (op == "db.update") {
        const std::string c = QV_TRY(host_arg(args, 0, op, "a collection's name"));
        const std::string id = QV_TRY(host_arg(args, 1, op, "a record's id"));
        return record_call(engine.update_record(c, id, arg(args, 2)), same);
    }
    if (op == "db.delete") {
        const std::string c = QV_TRY(host_arg(args, 0, op, "a collection's name"));
        const std::string id = QV_TRY(host_arg(args, 1, op, "a record's id"));
        auto removed = engine.delete_record(c, id);
        if (!removed) return std::unexpected(removed.error());
        // Success is a plain null; whatever the engine returned for the removed record is not
        // passed on.
        return json();
    }
    if (op == "auth.user") {
        const std::string who = QV_TRY(host_arg(args, 0, op, "a user's id or email"));
        auto found = engine.find_user(who);
        // An unknown user is an ordinary answer to a lookup, so it gives null; other failures stay
        // errors. The branches that change a user have no such exception.
        if (!found && found.error().is(ApiReason::UserNotFound)) return json();
        if (!found) return std::unexpected(found.error());
        return user_json(*found);
    }
    if (op == "auth.createUser") {
        const std::string email = QV_TRY(host_arg(args, 0, op, "an email"));
        const std::string password = QV_TRY(host_arg(args, 1, op, "a password"));
        const json& role = arg(args, 2);
        // A role that is missing or not a string is passed as no role, which leaves the choice to
        // the engine.
        auto made = engine.create_user(
            email, password, role.is_string() ? std::optional<std::string>(role.get<std::string>()) : std::nullopt);
        if (!made) return std::unexpected(made.error());
        return user_json(*made);
    }
    if (op == "auth.setPassword") {
        const std::string who = QV_TRY(host_arg(args, 0, op, "a user's id or email"));
        const std::string password = QV_TRY(host_arg(args, 1, op, "a password"));
        auto changed = engine.set_user_password(who, password);
        if (!changed) return std::unexpected(changed.error());
        return user_json(*changed);
    }
    if (op == "auth.setRole") {
        const std::string who = QV_TRY(host_arg(args, 0, op, "a user's id or email"));
        const std::string role = QV_TRY(host_arg(args, 1, op, "a role"));
        auto changed = engine.set_user_role(who, role);
        if (!changed) return std::unexpected(changed.error());
        return user_json(*changed);
    }
    if (op == "auth.signInAs") {
        const std::string who = QV_TRY(host_arg(args, 0, op, "a user's id or email"));
        auto session = engine.sign_in_as(who);
        if (!session) return std::unexpected(session.error());
        return session_json(*session);
    }
    if (op == "secrets") {
        json out = json::object();
        if (engine.project())
            for (const auto& [name, value] : all_secrets(*engine.project())) out[name] = value;
        return out;
    }
    if (op == "crypto.randomToken") {
        const json& n = arg(args, 0);
        std::int64_t bytes = 32;
        // The cap is applied while the number is still unsigned, because a huge value cast first
        // could turn negative. A missing, negative or fractional count keeps the default of 32.
        if (n.is_number_unsigned())
            bytes = static_cast<std::int64_t>(std::min<std::uint64_t>(n.get<std::uint64_t>(), 256));
        else if (n.is_number_integer() && n.get<std::int64_t>() >= 0)
            bytes = n.get<std::int64_t>();
        // A request for 4 bytes gives 8 and one for 1000 gives 256. Each byte becomes two hex
        // digits, so tokens are 16 to 512 characters long, 64 by default.
        bytes = std::clamp<std::int64_t>(bytes, 8, 256);
        auto random = base::try_random_bytes(static_cast<std::size_t>(bytes));
        if (!random) {
            // The cause is recorded on the host, while the endpoint's code gets only a general
            // message.
            host.fault = "the system has a source of randomness";
            return std::unexpected(
                answered_error(Error::Kind::Internal, 500, "internal", "something went wrong inside the API"));
        }
        return base::to_hex(std::span<const std::uint8_t>(*random));
    }
    if (op == "crypto.sha256") {
        const std::string text = QV_TRY(host_arg(args, 0, op, "a text"));
        return base::sha256_hex(text);
    }
    if (op == "crypto.hmacSha256") {
        const std::string key = QV_TRY(host_arg(args, 0, op, "a key"));
        const std::string text = QV_TRY(host_arg(args, 1, op, "a text"));
        return base::hmac_sha256_hex(key, text);
    }
    if (op == "log") {
        const json& text = arg(args, 0);
        host.append_log(text.is_string() ? text.get<std::string>() : std::string());
        return json();
    }
    if (op == "fetch") return host_fetch(host, arg(args, 0));
    // Reached only when no branch knows the name.
    return std::unexpected(refused(500, "the engine has no \"" + std::string(op) + "\""));
}

}  // namespace

std::optional<std::string> check_fetch_target(std::string_view url) {
    // Loopback and private addresses stay reachable: a project's endpoints
    // call its own local services. Only the scheme is decided here.
    if (url.starts_with("http://") || url.starts_with("https://")) return std::nullopt;
    return "fetch needs an http:// or https:// address";
}

// The boundary with the endpoint's code: failures leave as an "err" object in the returned text,
// not as a C++ error value.
std::string host_call(EndpointHost& host, std::string_view op, std::string_view args_text) {
    json args = json::array();
    // Text that does not parse, or is not an array, counts as no arguments, so the operation's own
    // check reports what it needs.
    if (auto parsed = base::parse_json(args_text); parsed && parsed->is_array()) args = std::move(*parsed);
    HostResult result = dispatch(host, op, args);
    json answer;
    if (result) {
        answer = json{{"ok", std::move(*result)}};
    } else {
        // The answer the same failure gets over HTTP (an internal one is logged here).
        const ApiFailure e = failure_of(result.error());
        answer = json{{"err",
                       {{"status", e.status},
                        {"code", e.code},
                        {"message", e.message},
                        {"fields", e.fields ? json(*e.fields) : json()}}}};
    }
    // With the replace handler, invalid UTF-8 in a message or record becomes a replacement
    // character; the default handler would throw.
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace quorvane::api
