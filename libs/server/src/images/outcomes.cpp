/*
 * Reduces the outcomes of one image job to the names that succeeded, and fails only when outputs
 * were lost and no name is left.
 */
#include "quorvane/server/images/outcomes.hpp"

#include <optional>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::server {

Result<std::vector<std::string>> gather_job_outputs(std::string_view job_id, std::string_view vendor,
                                                    const std::vector<OutputOutcome>& outcomes) {
    std::vector<std::string> names;
    std::optional<Error> first;
    std::size_t failed = 0;
    for (const auto& outcome : outcomes) {
        if (outcome) {
            names.push_back(*outcome);
        } else {
            ++failed;
            // The first error stands for the rest, which are merely counted.
            if (!first) first = outcome.error();
        }
    }
    // No error was seen, so an empty outcomes list gives an empty success.
    if (!first) return names;
    if (names.empty()) return std::unexpected(*first);
    base::logger("quorvane_server::images")
        ->warn("image job {}: {} of {} outputs from {} were lost, the rest kept: {}", job_id, failed, outcomes.size(),
               vendor, base::escape_control_chars(first->message));
    return names;
}

}  // namespace quorvane::server
