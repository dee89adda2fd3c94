/*
 * Turns an Error, a message plus its list of causes, into a list, a one-line string or a
 * multi-line report, keeping the causes in stored order.
 */
#include "quorvane/radu/error.hpp"

namespace quorvane::radu {

std::vector<std::string> error_chain(const Error& error) {
    std::vector<std::string> chain{error.message};
    chain.insert(chain.end(), error.causes.begin(), error.causes.end());
    return chain;
}

std::string joined(const Error& error) {
    std::string out = error.message;
    for (const auto& cause : error.causes) out += ": " + cause;
    return out;
}

std::string error_report(const Error& error) {
    std::string out = error.message;
    if (error.causes.empty()) return out;
    out += "\n\nCaused by:";
    // A lone cause gets no number; two causes come out as `0: ...` and `1: ...`.
    if (error.causes.size() == 1) {
        out += "\n    " + error.causes[0];
        return out;
    }
    for (std::size_t i = 0; i < error.causes.size(); ++i) out += "\n    " + std::to_string(i) + ": " + error.causes[i];
    return out;
}

}  // namespace quorvane::radu
