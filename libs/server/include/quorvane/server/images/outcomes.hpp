#pragma once
// How a render ended, in the one vocabulary every vendor flow speaks.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

struct JobFailure {
    enum class Kind : std::uint8_t { Refused, NotConnected, Failed };
    Kind kind = Kind::Failed;
    std::string message;  // a whole sentence for the user
    bool operator==(const JobFailure&) const = default;
};

inline JobFailure job_failed(std::string message) { return {JobFailure::Kind::Failed, std::move(message)}; }
inline JobFailure job_refused(std::string message) { return {JobFailure::Kind::Refused, std::move(message)}; }

// One output of a render: the name it is stored under, or why it failed.
using OutputOutcome = Result<std::string, JobFailure>;

// The stored names (a failure among them is logged, the rest kept), or the
// first failure when nothing was stored.
Result<std::vector<std::string>, JobFailure> gather_job_outputs(std::string_view job_id, std::string_view vendor,
                                                                const std::vector<OutputOutcome>& outcomes);

}  // namespace quorvane::server
