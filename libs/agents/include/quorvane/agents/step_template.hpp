#pragma once
// Placeholders in a pipeline step's system prompt: "{name}" with a name of
// ASCII letters, digits, "_" and "-", replaced by the text of the payload
// stored under that name in the run's variables.
#include <string>
#include <string_view>

#include "quorvane/agents/payload.hpp"

namespace quorvane::agents {

// Left to right, non-overlapping: a known name is replaced by its payload's
// text (an empty text removes the placeholder), an unknown one stays as
// written. Inserted text is never scanned again. Linear in the template's
// length.
std::string resolve_step_template(std::string_view template_text, const FlowVariables& variables);

}  // namespace quorvane::agents
