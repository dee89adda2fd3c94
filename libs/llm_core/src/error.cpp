#include "quorvane/llm_core/error.hpp"

namespace quorvane::llm_core {

std::string LlmError::display() const {
    switch (kind_) {
        case Kind::Http: return "HTTP request failed: " + message_;
        case Kind::Api: return "API error (" + std::to_string(status_) + "): " + message_;
        case Kind::Json: return "JSON serialization error: " + message_;
        case Kind::Other: break;
    }
    return message_;
}

}  // namespace quorvane::llm_core
