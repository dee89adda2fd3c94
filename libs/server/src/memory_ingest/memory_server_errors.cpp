/*
 * Turns a failed call to the memory server into a sentence that can be shown.
 * classify_http_failure sorts the client's error into connect, timeout or other, and
 * memory_server_error_text words it, passing the client's own text through for other.
 */
#include "quorvane/server/memory_ingest/memory_server_errors.hpp"

namespace quorvane::server {

std::string memory_server_error_text(std::string_view address, HttpFailureKind kind, std::string_view client_text) {
    switch (kind) {
        case HttpFailureKind::Connect: return "the memory server at " + std::string(address) + " is not answering";
        case HttpFailureKind::Timeout: return "the memory server did not answer in time";
        case HttpFailureKind::Other: break;
    }
    return std::string(client_text);
}

HttpFailureKind classify_http_failure(const Error& client_error) {
    if (client_error.kind == Error::Kind::Timeout) return HttpFailureKind::Timeout;
    if (client_error.kind != Error::Kind::Io) return HttpFailureKind::Other;
    // The client reports transport failures as Io with libcurl's sentence;
    // these are the ones that mean the server was never reached.
    static constexpr std::string_view kNotReached[] = {
        "Failed to connect to",
        "Couldn't connect to server",
        "Could not resolve host",
        "Couldn't resolve host",
    };
    // Searches inside the message because Io covers other transport failures as well. Text that
    // matches no marker falls to Other, so new client wording would lose the friendlier sentence
    // but not the error.
    for (std::string_view marker : kNotReached)
        if (client_error.message.find(marker) != std::string::npos) return HttpFailureKind::Connect;
    return HttpFailureKind::Other;
}

std::string memory_server_error_text(std::string_view address, const Error& client_error) {
    return memory_server_error_text(address, classify_http_failure(client_error), client_error.message);
}

}  // namespace quorvane::server
