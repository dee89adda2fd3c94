/*
 * Cleans events and run records before they are shipped, working both from fixed rules and from
 * values learned per run. A call whose arguments mention a secret is marked by run and call key.
 * When its result arrives, the mark is taken, likely secret values are collected from the result,
 * and the result itself is swapped for a fixed text. Later events and the record of that run then
 * have those values replaced wherever they turn up. The marks and the learned values live in the
 * Redactor without a lock, so events must come in the order they happened and from one thread at a
 * time.
 */
#include "quorvane/vizede/shipper/redactor.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "quorvane/base/json.hpp"
#include "quorvane/base/regex.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/vizede/shipper/redact_rules.hpp"

namespace quorvane::vizede {
namespace {

using nlohmann::json;

std::string text_member(const json& object, const char* name) {
    // A missing member, a member of another type and a non-object all give an empty string, so
    // callers need no checks of their own.
    if (!object.is_object()) return {};
    auto it = object.find(name);
    if (it == object.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// The key of a flow tool call: node id, NUL, tool name.
std::string flow_call_key(const json& payload) {
    // The NUL keeps the two parts apart: "ab" with "c" and "a" with "bc" would otherwise give the
    // same key. The before and after events of a call must build the key the same way, or the mark
    // is not found again.
    std::string key = text_member(payload, "node_id");
    key.push_back('\0');
    key += text_member(payload, "tool_name");
    return key;
}

bool is_shipped_key(std::string_view name) {
    return std::find(kShippedKeys.begin(), kShippedKeys.end(), name) != kShippedKeys.end();
}

bool contains_any(std::string_view text, const std::vector<std::string>& secrets) {
    // Empty entries are skipped because searching for an empty string succeeds in every text.
    return std::any_of(secrets.begin(), secrets.end(),
                       [&](const std::string& s) { return !s.empty() && text.find(s) != std::string_view::npos; });
}

// Works through the secrets in list order, each one on the output of the one before. The caller's
// list is sorted longest first, so a secret that contains a shorter one is replaced whole and
// leaves no remainder behind.
std::string replace_all_of(std::string text, const std::vector<std::string>& secrets) {
    for (const std::string& secret : secrets) {
        if (secret.empty()) continue;
        std::string out;
        std::size_t from = 0;
        for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, from)) {
            out.append(text, from, at - from).append(kRedacted);
            from = at + secret.size();
        }
        // A hit moves this past at least one byte, so zero means the secret was not found and the
        // text can stay as it is.
        if (from == 0) continue;
        out.append(text, from, std::string::npos);
        text = std::move(out);
    }
    return text;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The source text of a secret-touching call's result: a JSON answer's
// "content", otherwise the text with its escaped line breaks and quotes read.
std::string secret_source(std::string_view text) {
    if (const auto parsed = base::parse_json(text)) {
        if (parsed->is_object()) {
            auto it = parsed->find("content");
            if (it != parsed->end() && it->is_string()) return it->get<std::string>();
        }
        // Valid JSON without a string "content" is searched in its raw form, with its escapes left
        // unread.
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Turning a written \n into a real line break lets the line-based assignment pattern see
        // separate lines. A backslash before some other character, or at the very end, is kept.
        if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '"')) {
            out.push_back(text[i + 1] == 'n' ? '\n' : '"');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Pieces of `text` between Unicode white space and the characters " ' = , ;
std::vector<std::string_view> split_pieces(std::string_view text) {
    // The pieces are views into the text, which must outlive them. For example, A="x1", b gives A,
    // x1 and b; runs of separators give no empty pieces.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        std::size_t len = base::utf8_sequence_at(text, i, c);
        // A byte that starts no valid sequence counts as one ordinary character, which also keeps
        // the loop moving forward.
        if (len == 0) len = 1, c = 0xFFFD;
        const bool cut = base::is_unicode_whitespace(c) || c == '"' || c == '\'' || c == '=' || c == ',' || c == ';';
        if (cut) {
            if (i > start) pieces.push_back(text.substr(start, i - start));
            start = i + len;
        }
        i += len;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return pieces;
}

}  // namespace

// The limit counts bytes and does not include the ellipsis, which adds three more. The cut steps
// back to the start of a character: with limit 120 and a three-byte character starting at byte
// 119, the text ends after 119 bytes.
std::string clip_text(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "\xe2\x80\xa6";
}

// Strips white space, trailing commas and quotes, then adds the value if it looks like a secret
// and is not listed yet. The comma has to go before the quotes, since in "abc12345", it hides the
// closing one.
void collect_secret_candidate(std::vector<std::string>& list, std::string_view raw) {
    std::string_view text = base::trim_unicode_whitespace(raw);
    while (!text.empty() && text.back() == ',') text.remove_suffix(1);
    text = base::trim_unicode_whitespace(text);
    while (!text.empty() && (text.front() == '\'' || text.front() == '"')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\'' || text.back() == '"')) text.remove_suffix(1);
    // Short values and placeholders are refused because each accepted value is later replaced
    // everywhere in the run, and a common word would spoil ordinary text.
    if (text.size() < 8 || is_placeholder_value(text)) return;
    const bool digit = std::any_of(text.begin(), text.end(), is_ascii_digit);
    bool accepted = digit;
    if (!accepted) {
        // Without a digit, a character other than an ASCII letter, dot, underscore or hyphen is
        // enough. A value made only of those needs both cases, so hello-world is refused and
        // Hello-World passes this test.
        const bool other = std::any_of(text.begin(), text.end(),
                                       [](char c) { return !is_ascii_letter(c) && c != '.' && c != '_' && c != '-'; });
        if (other) {
            accepted = true;
        } else {
            const bool upper = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
            const bool lower = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
            accepted = upper && lower;
        }
    }
    if (!accepted) return;
    if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
}

void replace_known_secrets(json& value, const std::vector<std::string>& secrets) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // Strings without a hit are not rewritten. The replacement works on its own copy, so
        // assigning over the string it came from is fine.
        if (contains_any(text, secrets)) value = replace_all_of(text, secrets);
    } else if (value.is_array()) {
        for (auto& element : value) replace_known_secrets(element, secrets);
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            // Only string values under shipped keys are left alone; an object or array under such
            // a key is still searched. Key names themselves are not changed.
            if (it.value().is_string() && is_shipped_key(it.key())) continue;
            replace_known_secrets(it.value(), secrets);
        }
    }
}

// Each marking gets a new number, stored both in the map and in the queue. If a call is marked
// again, the map holds the newer number, so the older queue entry no longer matches and cannot
// remove the newer mark.
void Redactor::mark_secret_call(const std::string& run_id, const std::string& call_key) {
    CallKey key{run_id, call_key};
    const std::uint64_t marking = ++markings_;
    secret_calls_[key] = marking;
    secret_call_order_.emplace_back(marking, std::move(key));
    // Past the cap the oldest markings make room, one at a time.
    while (secret_calls_.size() > kMaxSecretCalls && !secret_call_order_.empty()) {
        // The entry is moved out before the pop, which would otherwise destroy the key still
        // needed for the lookup.
        auto [number, oldest] = std::move(secret_call_order_.front());
        secret_call_order_.pop_front();
        auto it = secret_calls_.find(oldest);
        if (it != secret_calls_.end() && it->second == number) secret_calls_.erase(it);
    }
    // Stale entries (taken pairs) must not let the queue grow without end.
    if (secret_call_order_.size() > 4 * (kMaxSecretCalls + 1)) {
        // What remains is one entry for each live mark, so the queue shrinks back to at most
        // kMaxSecretCalls and this sweep runs rarely.
        std::erase_if(secret_call_order_, [&](const auto& entry) {
            auto it = secret_calls_.find(entry.second);
            return it == secret_calls_.end() || it->second != entry.first;
        });
    }
}

bool Redactor::take_secret_call(const std::string& run_id, const std::string& call_key) {
    // Taking removes the mark, so one marking withholds one result. Its queue entry stays behind
    // and is recognised as stale later.
    return secret_calls_.erase(CallKey{run_id, call_key}) > 0;
}

void Redactor::forget_run_calls(const std::string& run_id) {
    // The empty call key sorts before all others, so the search lands on the run's first mark and
    // the loop ends at the next run.
    auto it = secret_calls_.lower_bound(CallKey{run_id, std::string()});
    while (it != secret_calls_.end() && it->first.first == run_id) it = secret_calls_.erase(it);
}

const std::vector<std::string>* Redactor::known_secrets(const std::string& run_id) const {
    auto it = known_secrets_.find(run_id);
    return it == known_secrets_.end() ? nullptr : &it->second;
}

// Collects candidates in two ways, from assignment lines and from loose pieces, and adds them to
// the run's list. Assigned values come first, so they get the free places when the list is nearly
// full.
void Redactor::remember_secrets(const std::string& run_id, std::string_view text) {
    const std::string source = secret_source(text);
    std::vector<std::string> candidates;
    const std::string safe = base::is_valid_utf8(source) ? source : base::utf8_lossy(source);
    (void)assignment_line_pattern().replace_all(safe, [&](const base::Regex::Match& m) {
        collect_secret_candidate(candidates, m.group(safe, 1));
        return std::string();
    });
    // This finds secrets that stand outside an assignment. The bar is higher here: at least 12
    // bytes with both a digit and a letter.
    for (std::string_view piece : split_pieces(safe)) {
        if (piece.size() >= 12 && std::any_of(piece.begin(), piece.end(), is_ascii_digit) &&
            std::any_of(piece.begin(), piece.end(), is_ascii_letter)) {
            collect_secret_candidate(candidates, piece);
        }
    }
    if (candidates.empty()) return;

    auto found = known_secrets_.find(run_id);
    if (found == known_secrets_.end()) {
        // The run that entered the table first makes way. Adding secrets to a run already known
        // does not renew its place.
        if (known_secret_runs_.size() >= kMaxRuns) {
            known_secrets_.erase(known_secret_runs_.front());
            known_secret_runs_.pop_front();
        }
        known_secret_runs_.push_back(run_id);
        found = known_secrets_.emplace(run_id, std::vector<std::string>{}).first;
    }
    std::vector<std::string>& list = found->second;
    for (auto& candidate : candidates) {
        if (list.size() >= kMaxSecretsPerRun) break;
        if (std::find(list.begin(), list.end(), candidate) == list.end()) list.push_back(std::move(candidate));
    }
    // Longest first is what replace_all_of relies on. With abcd1234 ahead of abcd1234-xyz9, the
    // longer secret would leave -xyz9 in the text.
    std::stable_sort(list.begin(), list.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

// Edits the envelope in place and leaves one without a payload untouched. The order matters: marks
// and learned values are settled first, then known secrets are replaced, and the general rules run
// last.
void Redactor::redact_event(json& envelope) {
    if (!envelope.is_object()) return;
    const std::string run_id = text_member(envelope, "run_id");
    const std::string event_type = text_member(envelope, "event_type");
    auto payload_it = envelope.find("payload");
    if (payload_it == envelope.end()) return;
    json& payload = *payload_it;

    if (payload.is_object()) {
        if (event_type == "BeforeToolCall") {
            const std::string args = text_member(payload, "tool_args");
            if (mentions_secret(args)) {
                // The mark is set before the arguments are parsed, so the result is withheld even
                // when they are not valid JSON.
                mark_secret_call(run_id, flow_call_key(payload));
                if (auto parsed = base::parse_json(args)) {
                    keep_secret_file_local(*parsed);
                    payload["tool_args"] = parsed->dump(-1, ' ', false, json::error_handler_t::replace);
                }
            }
        } else if (event_type == "AfterToolCall") {
            if (take_secret_call(run_id, flow_call_key(payload))) {
                // The result must be read before the next line overwrites it, as this is the only
                // point where its values can be learned.
                remember_secrets(run_id, text_member(payload, "result"));
                payload["result"] = std::string(kKeptLocal);
            }
        } else if (event_type == "tool_started") {
            auto input = payload.find("input");
            if (input != payload.end() && any_string_mentions_secret(*input)) {
                mark_secret_call(run_id, text_member(payload, "tool_id"));
                keep_secret_file_local(*input);
                // The preview is rebuilt from the input just changed, since the old one could
                // still show what was taken out.
                payload["input_preview"] = clip_text(input->dump(-1, ' ', false, json::error_handler_t::replace), 120);
            }
        } else if (event_type == "tool_finished") {
            if (take_secret_call(run_id, text_member(payload, "tool_id"))) {
                remember_secrets(run_id, text_member(payload, "result_preview"));
                payload["result_preview"] = std::string(kKeptLocal);
            }
        } else if (event_type == "run_finished") {
            // Only the marks go. The learned values stay, because the run's record may still have
            // to be cleaned by redact_run.
            forget_run_calls(run_id);
        }
    }
    // Values learned a moment ago from this same event are already in the list and apply to the
    // rest of its payload.
    if (const auto* secrets = known_secrets(run_id)) replace_known_secrets(payload, *secrets);
    redact_value(payload, kShippedKeys);
}

// Uses the values learned from the run's events, found by the record's id, so the events should be
// handled before the record. A record without a string id gets the general rules only.
void Redactor::redact_run(json& record) {
    if (!record.is_object()) return;
    auto id = record.find("id");
    if (id != record.end() && id->is_string()) {
        if (const auto* secrets = known_secrets(id->get<std::string>())) replace_known_secrets(record, *secrets);
    }
    auto result = record.find("result");
    if (result != record.end() && result->is_object()) {
        auto data = result->find("data");
        // The result data gets a pass of its own without the shipped-key list, before the whole
        // record is handled with it.
        if (data != result->end()) redact_value(*data);
    }
    redact_value(record, kShippedKeys);
}

}  // namespace quorvane::vizede
