#include "quorvane/agents/step_template.hpp"

namespace quorvane::agents {

namespace {

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

std::string resolve_step_template(std::string_view template_text, const FlowVariables& variables) {
    std::string out;
    out.reserve(template_text.size());
    std::size_t copied = 0;  // template text before this is already in `out`
    std::size_t at = template_text.find('{');
    while (at != std::string_view::npos) {
        std::size_t end = at + 1;
        while (end < template_text.size() && is_name_char(template_text[end])) ++end;
        if (end > at + 1 && end < template_text.size() && template_text[end] == '}') {
            const std::string_view name = template_text.substr(at + 1, end - at - 1);
            if (const auto found = variables.find(name); found != variables.end()) {
                out.append(template_text, copied, at - copied);
                out += found->second.text;
                copied = end + 1;
            }
            at = template_text.find('{', end + 1);
        } else {
            // No placeholder starts here; none can start inside the name
            // characters just passed, so the search resumes at the first
            // character that stopped the scan.
            at = template_text.find('{', end == at + 1 ? at + 1 : end);
        }
    }
    out.append(template_text, copied);
    return out;
}

}  // namespace quorvane::agents
