/*
 * Serves two HTTP routes over the analytics database: one runs the ingest and returns its counts,
 * the other returns the usage overview for optional day bounds. Each handler opens its own
 * connection inside the job it hands to stats_work, which turns a failure into an internal API
 * error led by the handler's context text.
 */
#include "quorvane/server/stats/routes.hpp"

#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/server/conversations/route_helpers.hpp"
#include "quorvane/server/stats/db.hpp"
#include "quorvane/server/stats/query.hpp"

namespace quorvane::server {

namespace {

struct UsageOverviewQuery {
    std::optional<std::string> from, to, prev_from, prev_to;
};
// The bounds are taken as plain text here; parse_usage_range later ignores those that are no valid
// day.
void read_query(net::QueryReader& reader, UsageOverviewQuery& query) {
    reader.optional("from", query.from);
    reader.optional("to", query.to);
    reader.optional("prev_from", query.prev_from);
    reader.optional("prev_to", query.prev_to);
}

template <typename Work>
auto stats_work(Work&& work, std::string context) {
    // Work must return a Result, whose value_type becomes the result of the job. Both lambdas
    // capture by reference, so they must not outlive this call.
    return run_conversation_work(
        [&]() -> Result<typename std::invoke_result_t<Work&>::value_type> {
            auto out = work();
            // Only the message is kept; the kind is replaced by Other, so the original kind of a
            // failure does not get past this point.
            if (!out) return std::unexpected(Error(Error::Kind::Other, out.error().message));
            return std::move(*out);
        },
        [&](const Error& e) { return ApiError::internal(context + e.message); });
}

RouteResult refresh_route(AppState&, net::Request&) {
    auto report = QV_TRY(stats_work(
        []() -> Result<UsageIngestReport> {
            base::Connection conn = QV_TRY(open_analytics_db());
            return stats_ingest_transcripts(conn);
        },
        "Stats ingest: "));
    base::OrderedJson out = base::OrderedJson::object();
    out["files_scanned"] = report.files_scanned;
    out["files_ingested"] = report.files_ingested;
    out["files_removed"] = report.files_removed;
    out["sessions_total"] = report.sessions_total;
    out["elapsed_ms"] = report.elapsed_ms;
    return net::Response::json(out);
}

RouteResult overview_route(AppState&, net::Request& request) {
    auto query = QV_TRY(net::query<UsageOverviewQuery>(request));
    auto overview = QV_TRY(stats_work(
        [&]() -> Result<base::OrderedJson> {
            base::Connection conn = QV_TRY(open_analytics_db());
            return build_usage_overview(conn, query.from, query.to, query.prev_from, query.prev_to);
        },
        "Stats overview: "));
    return net::Response::json(overview);
}

}  // namespace

void register_stats_routes(Routes& routes) {
    routes.post("/api/claude-stats/refresh", refresh_route);
    routes.get("/api/claude-stats/overview", overview_route);
}

}  // namespace quorvane::server
