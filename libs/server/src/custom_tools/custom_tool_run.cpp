/*
 * Turns a custom tool and a caller's JSON arguments into an HTTP exchange or into the description
 * of a shell command. Arguments are first converted to the declared parameter types; the resulting
 * object then fills the placeholders of an HTTP tool, or the environment variables of a script.
 * Preview and run go through the same two renderers, so a preview shows the request that a run
 * with equal arguments would build. Scripts are not started here: a run hands their invocation
 * back to the caller, while an HTTP tool is sent and its answer, cut at a size limit, is reported
 * as JSON.
 */
#include "quorvane/server/custom_tools/custom_tool_run.hpp"

#include <charconv>
#include <chrono>
#include <cmath>

#include "quorvane/agent_tools/executor/percent_encode.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/cancel_when.hpp"
#include "quorvane/server/providers/http_client.hpp"

namespace quorvane::server {

namespace {

using OJson = nlohmann::ordered_json;

std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Strings are quoted and other values dumped as JSON, so an error message tells the text "5" from
// the number 5.
std::string got(const nlohmann::json& value) {
    return value.is_string() ? base::debug_quoted(value.get<std::string>()) : value.dump();
}

// Expects trimmed text. Whole numbers are tried first, so "42" stays an integer and prints as 42,
// not 42.0; one too large for 64 bits falls through to the double below.
std::optional<nlohmann::json> read_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string_view digits = text;
    if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
    if (!digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos) {
        std::string_view signed_text = text.front() == '+' ? text.substr(1) : text;
        std::int64_t whole = 0;
        auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), whole);
        if (ec == std::errc() && end == signed_text.data() + signed_text.size()) return nlohmann::json(whole);
    }
    std::string_view real = text.front() == '+' ? text.substr(1) : text;
    // from_chars takes no leading plus, hence the strip above; without this test "+-5" would then
    // be read as -5.
    if (real.empty() || (text.front() == '+' && (real.front() == '+' || real.front() == '-'))) return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(real.data(), real.data() + real.size(), value);
    // from_chars also accepts "inf" and "nan", which JSON cannot hold, and stops early on "12abc";
    // both are refused here.
    if (ec != std::errc() || end != real.data() + real.size() || !std::isfinite(value)) return std::nullopt;
    return nlohmann::json(value);
}

// Shortest text that reads back as the same double: plain digits from 1e-5 up to below 1e16, an
// exponent outside that range. A whole value keeps its fraction mark, so 3.0 gives "3.0".
std::string float_text(double value) {
    char buffer[64];
    const double magnitude = std::fabs(value);
    if (value == 0 || (magnitude >= 1e-5 && magnitude < 1e16)) {
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        std::string text(buffer, end);
        if (text.find('.') == std::string::npos) text += ".0";
        return text;
    }
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string text(buffer, end);
    const std::size_t e = text.find('e');
    std::string exponent = text.substr(e + 2);
    // to_chars pads the exponent to two digits; dropping the zeros turns "1e-07" into "1e-7". The
    // size bound keeps the last digit.
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return text.substr(0, e) + "e" + text[e + 1] + exponent;
}

bool token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool visible_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= ' ' && c <= '~'); });
}

// Walks the declared parameters, not the arguments, so undeclared arguments are dropped. An absent
// one gets no key in the result, which the renderers read as empty or null. The first value that
// fails conversion ends the whole call with its error.
template <bool Strict>
Result<ToolArguments> convert_arguments(const std::vector<ToolParam>& params, const nlohmann::json& args) {
    ToolArguments out = ToolArguments::object();
    for (const auto& param : params) {
        auto it = args.is_object() ? args.find(param.name) : args.end();
        // An explicit null counts as absent, so a required parameter given as null is refused in
        // the strict form.
        const bool absent = !args.is_object() || it == args.end() || it->is_null();
        if (absent) {
            if (Strict && param.required)
                return fail(Error::Kind::InvalidInput, "missing required parameter '" + param.name + "'");
            continue;
        }
        // A blank string for a number or boolean would fail conversion; the lenient form treats it
        // as not filled in yet. Blank text for a string parameter is kept.
        if (!Strict && param.type != ParamType::String && it->is_string() &&
            base::trim_unicode_whitespace(it->get<std::string>()).empty())
            continue;
        out[param.name] = QV_TRY(coerce_argument(*it, param.name, param.type));
    }
    return out;
}

}  // namespace

// Strings are read leniently, with " 12 " giving 12 and "Yes" giving true, but a JSON number is no
// boolean: 1 is refused where "1" is accepted. A string parameter takes any value, as its text.
Result<nlohmann::json> coerce_argument(const nlohmann::json& value, std::string_view name, ParamType type) {
    switch (type) {
        case ParamType::String: return value.is_string() ? value : nlohmann::json(argument_text(value));
        case ParamType::Number: {
            if (value.is_number()) return value;
            if (value.is_string()) {
                if (auto number = read_number(base::trim_unicode_whitespace(value.get<std::string>()))) return *number;
            }
            return fail(Error::Kind::InvalidInput,
                        "parameter '" + std::string(name) + "' must be a number (got " + got(value) + ")");
        }
        case ParamType::Boolean: {
            if (value.is_boolean()) return value;
            if (value.is_string()) {
                const std::string word = base::ascii_lower(base::trim_unicode_whitespace(value.get<std::string>()));
                if (word == "true" || word == "yes" || word == "1") return nlohmann::json(true);
                if (word == "false" || word == "no" || word == "0") return nlohmann::json(false);
            }
            return fail(Error::Kind::InvalidInput,
                        "parameter '" + std::string(name) + "' must be a boolean (got " + got(value) + ")");
        }
    }
    return value;
}

Result<ToolArguments> check_arguments(const std::vector<ToolParam>& params, const nlohmann::json& args) {
    return convert_arguments<true>(params, args);
}

// Lets a half-filled tool be previewed: missing required parameters pass, while a value of the
// wrong type still fails.
Result<ToolArguments> coerce_present_arguments(const std::vector<ToolParam>& params, const nlohmann::json& args) {
    return convert_arguments<false>(params, args);
}

std::string argument_text(const nlohmann::json& value) {
    if (value.is_null()) return "";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_float()) return float_text(value.get<double>());
    return value.dump();
}

// A line break ends a header, so one inside an argument would begin another: "a\r\nb" becomes
// "ab".
std::string strip_line_breaks(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c != '\n' && c != '\r') out += c;
    }
    return out;
}

// One pass from left to right. Inserted values are not scanned again, so an argument containing
// "{{x}}" stays as it is. The escape applies to the values, not to the template's own text, and an
// unknown name yields nothing.
std::string render_template(std::string_view text, const ToolArguments& args, TemplateEscape escape) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = text.find("{{", at);
        if (open == std::string_view::npos) {
            out += text.substr(at);
            return out;
        }
        out += text.substr(at, open - at);
        const std::size_t close = text.find("}}", open + 2);
        // An opening without a close is ordinary text: "{{a" comes out as "{{a".
        if (close == std::string_view::npos) {
            out += "{{";
            at = open + 2;
            continue;
        }
        const std::string name(base::trim_unicode_whitespace(text.substr(open + 2, close - open - 2)));
        auto it = args.find(name);
        const std::string value = it == args.end() ? std::string() : argument_text(*it);
        switch (escape) {
            case TemplateEscape::None: out += value; break;
            case TemplateEscape::UrlComponent: out += agent_tools::percent_encode(value); break;
            case TemplateEscape::StripLineBreaks: out += strip_line_breaks(value); break;
        }
        at = close + 2;
    }
}

// Fills strings inside parsed JSON, so quotes in an argument are escaped when the result is dumped
// and cannot alter its structure. Object keys are not rendered.
nlohmann::json render_json_value(const nlohmann::json& value, const ToolArguments& args) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        const auto names = template_placeholders(text);
        if (names.empty()) return value;
        // A string that is just one placeholder takes the argument's own type: with n = 5, "{{n}}"
        // becomes the number 5, while "n={{n}}" becomes the string "n=5". An absent argument gives
        // null here, not an empty string.
        if (names.size() == 1 && base::trim_unicode_whitespace(text) == "{{" + names[0] + "}}") {
            auto it = args.find(names[0]);
            return it == args.end() ? nlohmann::json(nullptr) : *it;
        }
        return render_template(text, args, TemplateEscape::None);
    }
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& item : value) out.push_back(render_json_value(item, args));
        return out;
    }
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, item] : value.items()) out[key] = render_json_value(item, args);
        return out;
    }
    return value;
}

OJson render_http_request(const HttpSpec& spec, const ToolArguments& args) {
    OJson out;
    out["kind"] = "http";
    out["method"] = upper_ascii(base::trim_unicode_whitespace(spec.method));
    out["url"] = render_template(spec.url, args, TemplateEscape::UrlComponent);
    nlohmann::json headers = nlohmann::json::object();
    // Names equal after trimming share one entry, and the last value wins.
    for (const auto& [name, value] : spec.headers)
        headers[std::string(base::trim_unicode_whitespace(name))] =
            render_template(value, args, TemplateEscape::StripLineBreaks);
    out["headers"] = headers;
    // A body that parses as JSON is rendered by value and dumped anew, so its spacing and key
    // order may change. Anything else is filled as plain text: {"n": {{n}}} does not parse, and
    // with n = 5 gives {"n": 5}.
    if (spec.body) {
        auto parsed = base::parse_json(*spec.body);
        out["body"] =
            parsed ? render_json_value(*parsed, args).dump() : render_template(*spec.body, args, TemplateEscape::None);
    }
    out["timeout_ms"] = spec.timeout_ms.value_or(kDefaultHttpTimeoutMs);
    return out;
}

// The tool must hold a BashSpec, or std::get throws. Arguments travel as environment variables and
// the script text stays unchanged, so a value is not parsed as shell code on its way in: "city"
// arrives as CITY.
OJson script_invocation(const CustomTool& tool, const ToolArguments& args) {
    const auto& spec = std::get<BashSpec>(tool.spec);
    OJson out;
    out["kind"] = "bash";
    out["command"] = spec.shell;
    out["args"] = OJson::array({"-lc", spec.script});
    nlohmann::json env = nlohmann::json::object();
    // Each declared parameter gets a variable, empty when its argument is absent.
    for (const auto& param : tool.params) {
        auto it = args.find(param.name);
        env[upper_ascii(param.name)] = it == args.end() ? std::string() : argument_text(*it);
    }
    // Set after the loop, so it wins over a parameter whose upper-case name is the same.
    env["QUORVANE_TOOL"] = tool.name;
    out["env"] = env;
    if (spec.cwd) out["cwd"] = *spec.cwd;
    if (spec.timeout_ms) out["timeout_ms"] = *spec.timeout_ms;
    return out;
}

OJson preview_custom_tool(const CustomTool& tool, const ToolArguments& args) {
    if (const auto* http = std::get_if<HttpSpec>(&tool.spec)) return render_http_request(*http, args);
    return script_invocation(tool, args);
}

// An HTTP answer with an error status is still a successful result, with "ok" false; an ApiError
// means a refused method or an exchange that did not complete. `caller` may be null, and then
// nobody's departure ends the request.
ApiResult<OJson> run_custom_tool(const CustomTool& tool, const ToolArguments& args,
                                 std::shared_ptr<const net::ConnectionStatus> caller) {
    const auto* http = std::get_if<HttpSpec>(&tool.spec);
    if (!http) return script_invocation(tool, args);
    const OJson rendered = render_http_request(*http, args);
    const std::string method = rendered["method"].get<std::string>();
    const std::string url = rendered["url"].get<std::string>();
    if (method.empty() || !std::all_of(method.begin(), method.end(), token_char))
        return std::unexpected(ApiError::bad_request("unsupported method " + method));

    net::ClientRequest request;
    request.method = method;
    request.url = url;
    for (const auto& [name, value] : rendered["headers"].items()) request.headers.add(name, value.get<std::string>());
    if (rendered.contains("body")) request.body = rendered["body"].get<std::string>();
    const std::chrono::milliseconds limit(rendered["timeout_ms"].get<std::uint64_t>());
    request.timeouts = net::Timeouts{limit, limit, std::chrono::milliseconds(0)};

    int status = 0;
    std::optional<std::string> content_type;
    bool answered = false;
    std::string body;
    std::uint64_t received = 0;
    const auto started = std::chrono::steady_clock::now();
    net::CancelToken abandoned;
    // Declared after the token its callback refers to, so it is destroyed first on every way out.
    std::optional<net::CancelWhen> watch;
    if (caller) watch.emplace(std::move(caller), [&abandoned] { abandoned.cancel(); });
    auto sent = providers_http_client().stream(
        request,
        [&](std::string_view chunk) {
            // Counting goes on past the cap while the kept text stops at it: with a cap of 10,
            // chunks of 8 and 5 bytes keep 10 and count 13.
            received += chunk.size();
            if (body.size() < kMaxResultBodyBytes) body += chunk.substr(0, kMaxResultBodyBytes - body.size());
            return true;
        },
        [&](int code, const net::Headers& headers) {
            answered = true;
            status = code;
            if (auto type = headers.get("Content-Type"); type && visible_header_value(*type))
                content_type = std::string(*type);
        },
        &abandoned);
    watch.reset();
    if (!sent) {
        // The sentence reaches the model and the server's log: the address is
        // named without the query and the user part, where keys are written.
        const std::string named = net::address_in_messages(url);
        // Asked first because a cancelled exchange also shows up as a failed one, perhaps after
        // the headers came; the later branches would blame the server.
        if (abandoned.is_cancelled())
            return std::unexpected(ApiError::internal("request to " + named + " abandoned: the caller went away"));
        if (answered)
            return std::unexpected(ApiError::internal("reading response from " + named + ": " + sent.error().message));
        return std::unexpected(ApiError::internal("request to " + named + " failed: " + sent.error().message));
    }
    const auto duration =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();

    OJson out;
    out["kind"] = "http";
    out["method"] = method;
    out["url"] = url;
    out["status"] = status;
    out["ok"] = status >= 200 && status <= 299;
    out["content_type"] = content_type ? OJson(*content_type) : OJson(nullptr);
    // The cap counts bytes and can split a multi-byte character, and JSON text must be valid
    // UTF-8.
    out["body"] = base::utf8_lossy(body);
    // A body of exactly the cap's size is complete, hence the strict comparison.
    out["truncated"] = received > kMaxResultBodyBytes;
    out["duration_ms"] = static_cast<std::uint64_t>(duration);
    return out;
}

}  // namespace quorvane::server
