/*
 * Turns the stored payload of one tool call into a short text: the name with its arguments in
 * brackets, then on new lines the long text of a record-keeping tool and the output. A payload
 * that is not an object or has no usable name gives no summary.
 */
#include "quorvane/server/conversations/tool_call_summary.hpp"

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/conversations/rows.hpp"
#include "quorvane/server/conversations/remembered_tools.hpp"

namespace quorvane::server {

namespace {

constexpr std::size_t kArgumentsLimit = 400;

std::string text_member(const JsonValue& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Takes the longest text member out of `input` (members in ascending key
// order, the later key winning a tie) and answers its text.
std::string take_longest_text(JsonValue& input) {
    // end() means that nothing was found yet. Of {"a": "xyz", "b": "abc"} the text of `b` is
    // taken, since `>=` lets the later of two equal lengths win.
    auto longest = input.end();
    for (auto it = input.begin(); it != input.end(); ++it) {
        if (it->is_string() && (longest == input.end() || it->get_ref<const std::string&>().size() >=
                                                              longest->get_ref<const std::string&>().size()))
            longest = it;
    }
    if (longest == input.end()) return {};
    std::string text = longest->get<std::string>();
    input.erase(longest);
    return text;
}

// The output text, or its "stdout" when the text is JSON that has one.
std::string output_text(const JsonValue& payload) {
    std::string output = text_member(payload, "output");
    if (output.empty()) return output;
    if (auto parsed = base::parse_json(output); parsed && parsed->is_object()) {
        auto out = parsed->find("stdout");
        // An empty stdout replaces the JSON text too, so such a call gets no output line.
        if (out != parsed->end() && out->is_string()) output = out->get<std::string>();
    }
    return std::string(base::trim_unicode_whitespace(output));
}

}  // namespace

std::optional<ToolCallSummary> summarize_tool_call(const JsonValue& payload, std::size_t max_chars) {
    if (!payload.is_object()) return std::nullopt;
    auto name_member = payload.find("name");
    if (name_member == payload.end() || !name_member->is_string()) return std::nullopt;
    const std::string name(base::trim_unicode_whitespace(name_member->get_ref<const std::string&>()));
    if (name.empty()) return std::nullopt;

    std::string long_text;
    std::string arguments;
    if (auto input = payload.find("input"); input != payload.end() && input->is_object() && !input->empty()) {
        // The payload is const, and the text taken out must not show up again among the arguments.
        JsonValue copy = *input;
        if (is_record_keeping_tool(name)) long_text = take_longest_text(copy);
        if (!copy.empty()) arguments = cut_text(stored_json_text(copy), kArgumentsLimit);
    }
    std::string text = name + "(" + arguments + ")";
    for (const std::string& line : {long_text, output_text(payload)}) {
        if (!line.empty()) text += "\n" + line;
    }
    // The arguments were already cut on their own, so long ones leave room for the output; this
    // cut bounds the whole text.
    return ToolCallSummary{name, cut_text(text, max_chars)};
}

}  // namespace quorvane::server
