#pragma once
// The trigger daemon's errors are `quorvane::Error`s read as a chain: the
// message, then the causes below it, outermost first. Context is added on the
// way up with `wrapped`; the command line reports the chain as "Error: ...",
// then "Caused by:" and the causes.
#include <string>
#include <vector>

#include "quorvane/base/error.hpp"

namespace quorvane::radu {

// A one-link chain.
inline Error radu_error(std::string message) { return Error(Error::Kind::Other, std::move(message)); }

// The message followed by the causes.
std::vector<std::string> error_chain(const Error& error);
// Every message of the chain joined by ": ".
std::string joined(const Error& error);
// The message, then (when there are causes) a blank line, "Caused by:" and
// the causes indented by four blanks, numbered from 0 when there are several.
std::string error_report(const Error& error);

}  // namespace quorvane::radu
