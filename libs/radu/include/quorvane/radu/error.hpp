#pragma once
// The trigger daemon's error: a message with the chain of causes below it,
// outermost first. Context is added on the way up with `context`; the command
// line reports the chain as "Error: ...", then "Caused by:" and the causes.
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/base/error.hpp"

namespace quorvane::radu {

class RaduError {
public:
    explicit RaduError(std::string message) { chain_.push_back(std::move(message)); }
    // A foundation error becomes a one-link chain.
    RaduError(const quorvane::Error& error) { chain_.push_back(error.message); }  // NOLINT: implicit on purpose

    // Wraps this error under a new outer message.
    RaduError context(std::string outer) const& {
        RaduError e(std::move(outer));
        e.chain_.insert(e.chain_.end(), chain_.begin(), chain_.end());
        return e;
    }
    RaduError with_context(std::string_view outer) const { return context(std::string(outer)); }

    // The outermost message only.
    const std::string& message() const { return chain_.front(); }
    const std::vector<std::string>& chain() const { return chain_; }

    // Every message of the chain joined by ": ".
    std::string joined() const;
    // The message, then (when there are causes) a blank line, "Caused by:" and
    // the causes indented by four blanks, numbered from 0 when there are several.
    std::string report() const;

private:
    std::vector<std::string> chain_;
};

template <typename T>
using RaduResult = quorvane::Result<T, RaduError>;
using RaduStatus = RaduResult<void>;

inline std::unexpected<RaduError> radu_fail(std::string message) {
    return std::unexpected<RaduError>(RaduError(std::move(message)));
}

}  // namespace quorvane::radu
