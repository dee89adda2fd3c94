/*
 * Words the refusals for values read from JSON and reads project file text with the same wording.
 * invalid_type builds its sentence and hands it to at_value; the other refusals likewise leave
 * path and position to the base JSON helpers, while repeated_member puts its own together from the
 * recorded place. parse_file_text strips byte-order marks first, then reads strictly with a
 * formatter that words what went wrong.
 */
#include "json_shape.hpp"

#include "quorvane/base/json.hpp"
#include "quorvane/base/json_document.hpp"

namespace quorvane::api::shape {

std::string spellings(std::span<const std::string_view> words) {
    auto quoted = [](std::string_view s) { return "`" + std::string(s) + "`"; };
    // With no keys at all, unknown_field's sentence ends "expected there are no fields".
    if (words.empty()) return "there are no fields";
    if (words.size() == 1) return quoted(words[0]);
    if (words.size() == 2) return quoted(words[0]) + " or " + quoted(words[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) out += ", ";
        out += quoted(words[i]);
    }
    return out;
}

std::string invalid_type(const OJson& value, std::string_view expected) {
    return at_value(value, "invalid type: " + base::describe_json(value) + ", expected " + std::string(expected));
}

std::string at_value(const OJson& value, std::string sentence) {
    return base::json_value_error(value, "", std::move(sentence)).message;
}

std::string unknown_field(const OJson& object, std::string_view key, std::span<const std::string_view> keys) {
    return base::json_key_error(object, key, "unknown field `" + std::string(key) + "`, expected " + spellings(keys))
        .message;
}

std::string missing_field(const OJson& object, std::string_view key) {
    return base::json_record_error(object, "missing field `" + std::string(key) + "`").message;
}

std::optional<std::string> repeated_member(const OJson& object) {
    const base::JsonContainerPlace* place = base::json_container_place(object);
    // No place is recorded for the object, or it had no repeats: nothing to refuse. Otherwise the
    // first repeat alone is reported.
    if (!place || place->repeats.empty()) return std::nullopt;
    const auto& repeat = place->repeats.front();
    const std::string sentence = "duplicate field `" + repeat.key + "` at line " + std::to_string(repeat.line) +
                                 " column " + std::to_string(repeat.column);
    return place->path.empty() ? sentence : place->path + ": " + sentence;
}

std::string_view skip_boms(std::string_view text) {
    static constexpr std::string_view kBom = "\xEF\xBB\xBF";
    while (text.starts_with(kBom)) text.remove_prefix(kBom.size());
    return text;
}

Result<OJson> parse_file_text(std::string_view text) {
    base::JsonReadOptions options;
    // The reader calls this for a failure, and its return value becomes the message, so the
    // position has to be added here.
    options.formatter = [](const base::JsonErrorInfo& info) {
        const std::string where = " at line " + std::to_string(info.line) + " column " + std::to_string(info.column);
        switch (info.problem) {
            case base::JsonProblem::DuplicateKey: return "duplicate field `" + info.key + "`" + where;
            case base::JsonProblem::TooDeep: return info.detail + where;
            case base::JsonProblem::Syntax:
                // The reader's own phrase for text after a complete value, as in "{} x", is
                // matched as a substring; if that phrase changes, the raw detail is shown instead.
                if (info.detail.find("expected end of input") != std::string::npos)
                    return "trailing characters" + where;
                return info.detail + where;
        }
        return info.detail + where;
    };
    // Marks go before parsing, so columns on the first line count from the first character after
    // them.
    auto parsed = base::parse_ordered_json_strict(skip_boms(text), options);
    if (!parsed) return std::unexpected(parsed.error());
    return std::move(*parsed);
}

}  // namespace quorvane::api::shape
