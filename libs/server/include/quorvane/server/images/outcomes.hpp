#pragma once
// How a render ended, in the one vocabulary every vendor flow speaks.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

// A render that did not end well is a quorvane::Error with a whole sentence
// for the user: Refused (the request or the vendor turned it down),
// Precondition (the vendor is not connected) or another kind (it failed).
inline Error job_failed(std::string message) { return {Error::Kind::Other, std::move(message)}; }
inline Error job_refused(std::string message) { return {Error::Kind::Refused, std::move(message)}; }
// Whether the render was turned down rather than failed.
inline bool job_refusal(const Error& failure) {
    return failure.kind == Error::Kind::Refused || failure.kind == Error::Kind::Precondition;
}

// One output of a render: the name it is stored under, or why it failed.
using OutputOutcome = Result<std::string>;

// The stored names (a failure among them is logged, the rest kept), or the
// first failure when nothing was stored.
Result<std::vector<std::string>> gather_job_outputs(std::string_view job_id, std::string_view vendor,
                                                    const std::vector<OutputOutcome>& outcomes);

}  // namespace quorvane::server
