#pragma once
// Why an agent of a flow stopped, as the flow events carry it; one of the
// task model's small enumerations so that the flows runtime and the task
// daemon share one spelling. Written as its bare text; read exactly
// (record_reader.hpp).
#include <string_view>

namespace quorvane::tasks {

// Written "final_answer" / "stop_feedback" / "max_steps".
enum class CompletionReason { FinalAnswer, StopFeedback, MaxSteps };

std::string_view to_string(CompletionReason reason);

}  // namespace quorvane::tasks
