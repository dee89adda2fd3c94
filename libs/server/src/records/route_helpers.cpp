/*
 * Turns failed calls to the memory server into readable text and ranks usage rows by a chosen
 * figure. A client error is first classified, then worded by its class, with the client's own
 * message as the fallback.
 */
#include "quorvane/server/records/route_helpers.hpp"

#include <cmath>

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
    // Timeout has its own error kind and is settled first; just Io errors go on to the text search
    // below.
    if (client_error.kind == Error::Kind::Timeout) return HttpFailureKind::Timeout;
    if (client_error.kind != Error::Kind::Io) return HttpFailureKind::Other;
    // The client reports transport failures as Io with libcurl's sentence;
    // these are the ones that mean the server was never reached.
    static constexpr std::string_view kNotReached[] = {
        "Failed to connect to", "Couldn't connect to server", "Could not resolve host", "Couldn't resolve host",
    };
    // The kind alone does not tell an unreachable server from a broken transfer, so the message
    // decides. If the wording of these sentences changes, such failures fall back to Other.
    for (std::string_view marker : kNotReached)
        if (client_error.message.find(marker) != std::string::npos) return HttpFailureKind::Connect;
    return HttpFailureKind::Other;
}

std::string memory_server_error_text(std::string_view address, const Error& client_error) {
    return memory_server_error_text(address, classify_http_failure(client_error), client_error.message);
}

double usage_metric_figure(std::string_view metric, const UsageFigures& row) {
    if (metric == "cost") return row.cost;
    if (metric == "runs") return static_cast<double>(row.runs);
    // Each count is converted before the addition, so the sum is formed in floating point and
    // cannot wrap as an integer.
    if (metric == "tokens") return static_cast<double>(row.input_tokens) + static_cast<double>(row.output_tokens);
    if (metric == "prompts") return static_cast<double>(row.prompts);
    if (metric == "tool_calls") return static_cast<double>(row.tool_calls);
    if (metric == "run_minutes") return row.run_minutes;
    if (metric == "tool_errors") return static_cast<double>(row.tool_errors);
    // An unknown metric name is not an error: the row's default figure is used, or 0 without one.
    return row.default_figure.value_or(0.0);
}

bool usage_ranks_before(double figure_a, std::string_view name_a, double figure_b, std::string_view name_b) {
    bool nan_a = std::isnan(figure_a);
    bool nan_b = std::isnan(figure_b);
    // NaN ranks after every number; without this step its comparisons would break the strict order
    // a sort needs. Then 9 comes before 4, and equal figures or two NaNs go by name.
    if (nan_a != nan_b) return nan_b;
    if (!nan_a && figure_a != figure_b) return figure_a > figure_b;
    return name_a < name_b;
}

}  // namespace quorvane::server
