/*
 * Words the failures of provider requests as Error values and cuts keys out of their messages. A
 * caller gets the provider's own sentence from provider_message and passes it with the status to
 * failed_answer, which picks the kind of error. An answer that arrives but cannot be read goes to
 * unexpected_shape instead.
 */
#include "quorvane/server/providers/provider_error.hpp"

#include <nlohmann/json.hpp>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/response.hpp"

namespace quorvane::server {

namespace {
constexpr std::size_t kMessageChars = 200;
}  // namespace

// Returns the string at the JSON pointer in full. When the body is no JSON or holds no string
// there, the first 200 characters of the raw body serve as the message, with invalid UTF-8
// replaced.
std::string provider_message(std::string_view body, std::string_view pointer) {
    if (auto parsed = base::parse_json(body)) {
        try {
            const nlohmann::json::json_pointer where{std::string(pointer)};
            if (parsed->contains(where)) {
                const auto& value = parsed->at(where);
                if (value.is_string()) return value.get<std::string>();
            }
        } catch (const nlohmann::json::exception&) {
            // A pointer that walks through a value of another kind: no message there.
        }
    }
    const std::string text = base::utf8_lossy(body);
    return std::string(base::truncate_chars(text, kMessageChars));
}

Error without_key(Error error, std::string_view api_key) {
    error.message = base::without_secret(std::move(error.message), api_key);
    return error;
}

// The key as given is removed first: were the trimmed form cut out before it, the longer form
// would no longer match and its outer blanks would stay.
Error without_key_or_trimmed(Error error, std::string_view api_key) {
    error = without_key(std::move(error), api_key);
    return without_key(std::move(error), base::trim_unicode_whitespace(api_key));
}

Error failed_answer(std::string_view display_name, int status, std::string_view context, std::string_view message) {
    const std::string name(display_name);
    if (status == 401 || status == 403)
        return provider_key_rejected(name + " rejected the key: " + std::string(message));
    return provider_failed(name + " " + std::string(context) + " failed (" + status_words(status) +
                           "): " + std::string(message))
        .coded(status);
}

Error unexpected_shape(std::string_view display_name, std::string_view what, std::string_view why) {
    return provider_failed(std::string(display_name) + " " + std::string(what) +
                           ": unexpected shape: " + std::string(why));
}

// A code without a known reason still gets words, so the text in failed_answer's brackets is
// complete.
std::string status_words(int status) {
    const char* reason = net::status_reason(status);
    return std::to_string(status) + " " + (reason && *reason ? reason : "<unknown status code>");
}

}  // namespace quorvane::server
