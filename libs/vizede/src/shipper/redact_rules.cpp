#include "quorvane/vizede/shipper/redact_rules.hpp"

#include <algorithm>
#include <functional>

#include <nlohmann/json.hpp>

#include "quorvane/base/regex.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::vizede {
namespace {

using base::Regex;

// The secret words pasted into the assignment and member-name patterns.
#define QV_SECRET_WORDS                                                                                       \
    "(?i:secret|password|passwd|pwd|token|api[_-]?key|apikey|private[_-]?key|access[_-]?key|signing[_-]?key|" \
    "credentials?|authorization|auth)"

// Each pattern is compiled on its first use (a function-local static, so a
// second caller waits for the first) and then shared read-only.
const Regex& private_key_block() {
    static const Regex re =
        Regex::fixed("(?s)-----BEGIN ([A-Z0-9 ]*?) ?PRIVATE KEY-----.*?(?:-----END [A-Z0-9 ]*?PRIVATE KEY-----|\\z)");
    return re;
}

// The password runs to the last "@" before the host's end: one may hold "@".
const Regex& url_password() {
    static const Regex re = Regex::fixed("\\b([A-Za-z][A-Za-z0-9+.-]*://[^/\\s:@]+):[^/\\s?#]+@");
    return re;
}

const Regex& auth_scheme_credential() {
    static const Regex re = Regex::fixed("(?i)\\b(bearer|basic|token)[ \\t]+([A-Za-z0-9._~+/=-]{16,})");
    return re;
}

// Published token forms, tried in this order; the account token and the
// studio's own key form carry our prefixes.
const Regex& vendor_token() {
    static const Regex re = Regex::fixed(
        "\\b(?:"
        "(?:sk|rk|pk)_(?:live|test)_[A-Za-z0-9]{16,}"                       // payment service API keys
        "|whsec_[A-Za-z0-9+/=]{16,}"                                        // its webhook signing secrets
        "|gh[pousr]_[A-Za-z0-9]{30,}"                                       // code host tokens
        "|github_pat_[A-Za-z0-9_]{30,}"                                     // its fine-grained tokens
        "|glpat-[A-Za-z0-9_-]{20,}"                                         // second code host
        "|xox[abposr]-[A-Za-z0-9-]{10,}"                                    // team chat
        "|(?:AKIA|ASIA)[A-Z0-9]{16}"                                        // cloud access key ids
        "|AIza[A-Za-z0-9_-]{35}"                                            // another cloud's API keys
        "|hf_[A-Za-z0-9]{30,}"                                              // model hub
        "|npm_[A-Za-z0-9]{36}"                                              // package registry
        "|qvp_[A-Za-z0-9_-]{16,}"                                           // the account token (kAccountTokenPrefix)
        "|qvk_[A-Za-z0-9_]{20,}"                                            // the studio's key form
        "|eyJ[A-Za-z0-9_-]{10,}\\.[A-Za-z0-9_-]{10,}\\.[A-Za-z0-9_-]{10,}"  // JSON Web Tokens
        ")");
    return re;
}

const Regex& model_provider_key() {
    static const Regex re = Regex::fixed("\\bsk-[A-Za-z0-9_-]{16,}");
    return re;
}

const Regex& secret_assignment() {
    static const Regex re = Regex::fixed("(^|[^A-Za-z0-9_.-])((?:[A-Za-z0-9_.-]*?" QV_SECRET_WORDS
                                         ")|(?:[A-Z0-9_]*_KEY))([\"']?[ \\t]*[:=][ \\t]*)(\"[^\"\\n]*\"|'[^'\\n]*'|"
                                         "[^\\s\"',;}&)]+)");
    return re;
}

const Regex& secret_key_name() {
    static const Regex re = Regex::fixed("^(?:[A-Za-z0-9_.-]*?" QV_SECRET_WORDS "|[A-Z0-9_]*_KEY)$");
    return re;
}

const Regex& env_dump_command() {
    static const Regex re = Regex::fixed(
        "(?:^|[\\s;&|(`'\"])(?:printenv\\b|env[ \\t]*(?:$|[;&|)>`])|/proc/[^\\s/]+/environ|gh[ \\t]+auth[ \\t]+token|"
        "gcloud[ \\t]+auth[ \\t]+print-[a-z]+-token|kubectl[ \\t]+get[ \\t]+secrets?)");
    return re;
}

const Regex& secret_file_name() {
    static const Regex re = Regex::fixed(
        "(?i)(?:^|[\\s/\\\\'\"=:(<>|;&`,\\[])(\\.env(?:\\.[A-Za-z0-9_-]+)*|\\.envrc|[A-Za-z0-9_.-]*credentials[A-Za-z0-9_.-]*|"
        "id_(?:rsa|dsa|ecdsa|ed25519)(?:\\.[A-Za-z0-9_-]+)?|[A-Za-z0-9_.-]+\\.(?:pem|key|p12|pfx|jks|keystore)|\\.netrc|"
        "\\.pgpass|\\.npmrc|\\.pypirc|\\.git-credentials|secrets?\\.(?:json|ya?ml|toml|env))(?:$|[\\s'\"`;|&)<>,\\]])");
    return re;
}

#undef QV_SECRET_WORDS

bool has_ascii_digit(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One rule over `text`: nothing when it does not match; otherwise the text
// with every match replaced. A match that hits the engine's limits leaves no
// part of the text that could be vouched for, so the whole text goes.
std::optional<std::string> apply_rule(const Regex& rule, std::string_view text,
                                      const std::function<std::string(const Regex::Match&)>& replace) {
    auto first = rule.find(text, 0, {.known_utf8 = true});
    if (first && !*first) return std::nullopt;
    if (first) {
        auto replaced = rule.replace_all(text, replace);
        if (replaced) return std::move(*replaced);
    }
    return std::string(kRedacted);
}

std::string private_key_replacement(std::string_view text, const Regex::Match& m) {
    std::string kind(m.group(text, 1));
    if (!kind.empty()) kind += ' ';
    return "-----BEGIN " + kind + "PRIVATE KEY-----" + std::string(kRedacted) + "-----END " + kind + "PRIVATE KEY-----";
}

std::string assignment_replacement(std::string_view text, const Regex::Match& m) {
    const std::string_view value = m.group(text, 4);
    std::string_view quote;
    std::string_view inner = value;
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
        quote = value.substr(0, 1);
        inner = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string_view{};
    }
    const std::string_view whole = text.substr(m.groups[0].first, m.groups[0].second - m.groups[0].first);
    if (is_placeholder_value(inner)) return std::string(whole);
    std::string out;
    out.append(m.group(text, 1)).append(m.group(text, 2)).append(m.group(text, 3));
    out.append(quote).append(kRedacted).append(quote);
    return out;
}

bool is_exempt(std::string_view name, std::span<const std::string_view> exempt) {
    return std::find(exempt.begin(), exempt.end(), name) != exempt.end();
}

}  // namespace

std::optional<std::string> redact_text(std::string_view input) {
    std::optional<std::string> lossy;
    if (!base::is_valid_utf8(input)) lossy = base::utf8_lossy(input);
    std::string_view text = lossy ? std::string_view(*lossy) : input;
    std::optional<std::string> out = std::move(lossy);

    // Each rule reads the output of the one before.
    auto step = [&](const Regex& rule, const std::function<std::string(std::string_view, const Regex::Match&)>& make) {
        const std::string_view current = out ? std::string_view(*out) : text;
        auto next = apply_rule(rule, current, [&](const Regex::Match& m) { return make(current, m); });
        if (next) out = std::move(next);
    };
    step(private_key_block(), private_key_replacement);
    step(url_password(), [](std::string_view t, const Regex::Match& m) {
        return std::string(m.group(t, 1)) + ":" + std::string(kRedacted) + "@";
    });
    step(auth_scheme_credential(), [](std::string_view t, const Regex::Match& m) {
        if (!has_ascii_digit(m.group(t, 2))) return std::string(m.group(t, 0));
        return std::string(m.group(t, 1)) + " " + std::string(kRedacted);
    });
    step(vendor_token(), [](std::string_view, const Regex::Match&) { return std::string(kRedacted); });
    step(model_provider_key(), [](std::string_view t, const Regex::Match& m) {
        const std::string_view whole = m.group(t, 0);
        return has_ascii_digit(whole) ? std::string(kRedacted) : std::string(whole);
    });
    step(secret_assignment(), assignment_replacement);
    if (out && *out == input) return std::nullopt;
    return out;
}

bool is_placeholder_value(std::string_view raw) {
    const std::string_view text = base::trim_unicode_whitespace(raw);
    if (text.empty()) return true;
    if (text.find(kRedacted) != std::string_view::npos || text.find(kKeptLocal) != std::string_view::npos) return true;
    if (text.find_first_of("<[{(") != std::string_view::npos) return true;
    if (std::string_view("$%&*").find(text.front()) != std::string_view::npos) return true;
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    for (std::string_view prefix : {"process.env", "os.environ", "env::", "import.meta.env"}) {
        if (lower.starts_with(prefix)) return true;
    }
    static constexpr std::array<std::string_view, 23> kWords{
        "str",    "int",    "nil",     "any",     "bool",    "none",     "null",     "true",
        "float",  "false",  "bytes",   "basic",   "token",   "string",   "number",   "object",
        "option", "bearer", "integer", "boolean", "unknown", "optional", "undefined"};
    return std::find(kWords.begin(), kWords.end(), lower) != kWords.end();
}

void redact_value(nlohmann::json& value, std::span<const std::string_view> exempt) {
    if (value.is_string()) {
        if (auto changed = redact_text(value.get_ref<const std::string&>())) value = std::move(*changed);
    } else if (value.is_array()) {
        for (auto& element : value) redact_value(element, exempt);
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            nlohmann::json& member = it.value();
            if (!member.is_string()) {
                redact_value(member, exempt);
                continue;
            }
            if (is_exempt(it.key(), exempt)) continue;
            const std::string& text = member.get_ref<const std::string&>();
            if (secret_key_name().search(it.key()) && !is_placeholder_value(text)) {
                member = std::string(kRedacted);
            } else if (auto changed = redact_text(text)) {
                member = std::move(*changed);
            }
        }
    }
}

bool mentions_secret(std::string_view input) {
    std::string lossy;
    std::string_view text = input;
    if (!base::is_valid_utf8(input)) {
        lossy = base::utf8_lossy(input);
        text = lossy;
    }
    if (env_dump_command().search(text)) return true;
    const Regex& files = secret_file_name();
    bool found = false;
    // Each match is judged on its own: a template beside a real secret file
    // still counts the real one.
    auto scanned = files.replace_all(text, [&](const Regex::Match& m) {
        if (found) return std::string();
        std::string name(m.group(text, 1));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
        bool harmless = false;
        for (std::string_view suffix : {".example", ".sample", ".template", ".dist", ".pub", ".md"}) {
            if (name.ends_with(suffix)) harmless = true;
        }
        if (!harmless) found = true;
        return std::string();
    });
    // A scan that hit the engine's limits cannot clear the text.
    if (!scanned) return true;
    return found;
}

bool any_string_mentions_secret(const nlohmann::json& value) {
    if (value.is_string()) return mentions_secret(value.get_ref<const std::string&>());
    if (value.is_array() || value.is_object()) {
        for (const auto& element : value) {
            if (any_string_mentions_secret(element)) return true;
        }
    }
    return false;
}

void keep_secret_file_local(nlohmann::json& value) {
    if (value.is_string()) {
        if (!mentions_secret(value.get_ref<const std::string&>())) value = std::string(kKeptLocal);
    } else if (value.is_array() || value.is_object()) {
        for (auto& element : value) keep_secret_file_local(element);
    }
}

const base::Regex& assignment_line_pattern() {
    static const Regex re = Regex::fixed(
        "(?m)^[ \\t]*(?:export[ \\t]+)?[\"']?[A-Za-z_][A-Za-z0-9_.-]*[\"']?[ \\t]*[=:][ \\t]*(.+?)[ \\t]*$");
    return re;
}

}  // namespace quorvane::vizede
