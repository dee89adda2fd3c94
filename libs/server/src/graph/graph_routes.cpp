#include "quorvane/server/graph/graph_routes.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quorvane/core/bus.hpp"
#include "quorvane/core/graph/graphs.hpp"
#include "quorvane/net/content_coding.hpp"
#include "quorvane/net/extract.hpp"
#include "quorvane/net/response.hpp"
#include "quorvane/base/record_form.hpp"
#include "quorvane/base/json_members.hpp"
#include "quorvane/server/common/kept_answer.hpp"
#include "quorvane/server/common/open_project.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/common/with_store.hpp"

namespace quorvane::server {
namespace {

// Each graph read takes `project`, the project the page shows: a read that
// reaches the server after another window opened another project is refused
// (open_project.hpp), never answered with that project's graph.

struct DirectoryQuery {
    std::string path;
    std::optional<std::uint32_t> limit;  // the most nodes the answer holds (none: the whole level)
    std::optional<std::string> project;
};

void read_query(net::QueryReader& reader, DirectoryQuery& query) {
    reader.with_default("path", query.path);
    reader.optional("limit", query.limit);
    reader.optional("project", query.project);
    if (reader.ok() && query.limit == 0u) reader.fail("limit: must be at least 1");
}

// The page of GET /api/graph/symbol/{name}: `offset` and `limit` relations
// of each direction per symbol.
struct SymbolPageQuery {
    std::uint32_t offset = 0;
    std::uint32_t limit = core::SymbolGraphPage::kDefaultLimit;
    std::optional<std::string> project;
};

void read_query(net::QueryReader& reader, SymbolPageQuery& query) {
    reader.with_default("offset", query.offset);
    reader.with_default("limit", query.limit);
    reader.optional("project", query.project);
    if (reader.ok() && query.limit == 0) reader.fail("limit: must be at least 1");
}

// The `limit` of GET /api/graph/full, GET /api/graph/overview and GET
// /api/graph/file/{name} (and of GET /api/graph/directory beside its path):
// the most nodes the answer holds (none: the whole graph).
struct HeldGraphQuery {
    std::optional<std::uint32_t> limit;
    std::optional<std::string> project;
};

void read_query(net::QueryReader& reader, HeldGraphQuery& query) {
    reader.optional("limit", query.limit);
    reader.optional("project", query.project);
    if (reader.ok() && query.limit == 0u) reader.fail("limit: must be at least 1");
}

// The body of POST /api/graph/directories.
struct DirectoriesRequest {
    std::vector<std::string> paths;
};

}  // namespace
}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::DirectoriesRequest> {
    using R = server::DirectoriesRequest;
    static constexpr std::string_view expecting = "struct DirectoriesRequest";
    static constexpr std::array fields{
        // A wrong item is refused without its path when the body has no places.
        field<&R::paths, listed_strings>("paths", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {
namespace {

// `paths` of the body: a list of texts.
Result<std::vector<std::string>> read_directory_paths(const base::OrderedJson& body) {
    auto request = QV_TRY(base::form::read_record_object<DirectoriesRequest>(body));
    return std::move(request.paths);
}

RouteResult json_reply(ApiResult<nlohmann::json> graph) {
    if (!graph) return std::unexpected(std::move(graph).error());
    return net::Response::json(*graph);
}

}  // namespace

nlohmann::json empty_directory_graph(const std::string& path) {
    return nlohmann::json{{"graph", "directory"},
                          {"path", path},
                          {"nodes", nlohmann::json::array()},
                          {"edges", nlohmann::json::array()},
                          {"stats", {{"directories", 0}, {"files", 0}, {"edges", 0}}},
                          {"unindexed", true}};
}

nlohmann::json empty_overview_graph() {
    return nlohmann::json{{"graph", "overview"},
                          {"nodes", nlohmann::json::array()},
                          {"edges", nlohmann::json::array()},
                          {"stats", {{"files", 0}, {"edges", 0}}}};
}

bool index_has_content(core::Store& store) {
    if (!store.project_root()) return false;
    const auto has_files = store.has_files();
    return has_files && *has_files;
}

RouteResult get_full_graph(AppState& state, net::Request& request) {
    const auto query = QV_TRY(net::query<HeldGraphQuery>(request));
    return json_reply(state.with_store_read([&](core::Store& store) -> ApiResult<nlohmann::json> {
        QV_TRY(check_open_project(store, query.project));
        return QV_TRY(query.limit ? core::build_full_graph(store, *query.limit) : core::build_full_graph(store));
    }));
}

RouteResult get_overview_graph(AppState& state, net::Request& request) {
    const auto query = QV_TRY(net::query<HeldGraphQuery>(request));
    const auto coding = net::accepted_coding(request);
    std::string key = "answer.graph-overview";
    if (query.limit) key += fmt::format(":{}", *query.limit);
    auto answer = QV_TRY(state.with_store_read([&, limit = query.limit](core::Store& store) -> ApiResult<KeptAnswer> {
        QV_TRY(check_open_project(store, query.project));
        return kept_answer(store, key, coding, [&]() -> quorvane::Result<std::string> {
            if (index_has_content(store)) {
                return limit ? core::overview_graph_text(store, *limit) : core::overview_graph_text(store);
            }
            return empty_overview_graph().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        });
    }));
    return kept_reply(answer, coding);
}

RouteResult get_directory_graph(AppState& state, net::Request& request) {
    auto query = QV_TRY(net::query<DirectoryQuery>(request));
    const auto coding = net::accepted_coding(request);
    std::string key = "answer.graph-directory:" + query.path;
    if (query.limit) key = fmt::format("answer.graph-directory.{}:{}", *query.limit, query.path);
    auto answer = QV_TRY(state.with_store_read(
        [&, path = std::move(query.path), limit = query.limit](core::Store& store) -> ApiResult<KeptAnswer> {
            QV_TRY(check_open_project(store, query.project));
            return kept_answer(store, key, coding, [&]() -> quorvane::Result<std::string> {
                nlohmann::json graph = empty_directory_graph(path);
                if (index_has_content(store)) {
                    std::optional<std::size_t> most_nodes;
                    if (limit) most_nodes = *limit;
                    graph = QV_TRY(core::build_directory_graph(store, path, most_nodes));
                }
                return graph.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            });
        }));
    return kept_reply(answer, coding);
}

RouteResult post_directory_graphs(AppState& state, net::Request& request) {
    const auto query = QV_TRY(net::query<HeldGraphQuery>(request));
    static constexpr std::string_view kMembers[] = {"paths"};
    auto body = QV_TRY(net::json_record(request, kMembers, "struct DirectoriesRequest"));
    auto paths = read_directory_paths(body);
    if (!paths) return net::reject_json_data(paths.error().message);
    if (paths->size() > kMaxDirectoryLevels) {
        return std::unexpected(ApiError::bad_request(
            fmt::format("at most {} levels per call, got {}", kMaxDirectoryLevels, paths->size())));
    }
    // A limit is shared: each distinct level is held to an equal part of it.
    std::optional<std::size_t> most_nodes;
    if (query.limit) {
        const std::set<std::string> distinct(paths->begin(), paths->end());
        most_nodes = std::max<std::size_t>(1, *query.limit / std::max<std::size_t>(1, distinct.size()));
    }
    return json_reply(state.with_store_read(
        [&, paths = std::move(*paths), most_nodes](core::Store& store) -> ApiResult<nlohmann::json> {
            QV_TRY(check_open_project(store, query.project));
            const bool indexed = index_has_content(store);
            std::map<std::string, nlohmann::json> levels;
            for (const auto& path : paths) {
                if (levels.contains(path)) continue;
                if (!indexed) {
                    levels.emplace(path, empty_directory_graph(path));
                    continue;
                }
                levels.emplace(path, QV_TRY(core::build_directory_graph(store, path, most_nodes)));
            }
            nlohmann::json answer{{"levels", nlohmann::json::object()}};
            for (auto& [path, graph] : levels) answer["levels"][path] = std::move(graph);
            return answer;
        }));
}

RouteResult get_file_graph(AppState& state, net::Request& request) {
    const auto query = QV_TRY(net::query<HeldGraphQuery>(request));
    std::optional<std::size_t> most_symbols;
    if (query.limit) most_symbols = *query.limit;
    return json_reply(state.with_store_read(
        [&, name = std::string(request.param("name").value_or(""))](core::Store& store) -> ApiResult<nlohmann::json> {
            QV_TRY(check_open_project(store, query.project));
            return QV_TRY(core::build_file_graph(store, name, most_symbols));
        }));
}

// Symbol answers, each with its coded form, kept until the next write: a
// name with many definitions costs its reads and its compression once.
constexpr std::size_t kSymbolAnswersMaxBytes = 32 * 1024 * 1024;

BoundedAnswers& symbol_answers() {
    static BoundedAnswers answers(kSymbolAnswersMaxBytes);
    return answers;
}

std::string symbol_answer_key(std::string_view name, const core::SymbolGraphPage& page) {
    return fmt::format("{}\n{},{}", name, page.offset, page.limit);
}

// Names with this many definitions or more have their first page answered
// ahead, plain and gzip-coded (the page's browser takes gzip), until the
// kept answers hold half their budget; the rest stays for what is asked.
constexpr std::int64_t kAheadMinDefinitions = 30;
constexpr std::size_t kAheadMaxBytes = kSymbolAnswersMaxBytes / 2;
// Names per read: a project switch waits for a read to end.
constexpr std::size_t kAheadNamesPerRead = 16;
// Events closer than this are one change (a build's files, a watcher batch).
constexpr auto kAheadQuiet = std::chrono::milliseconds(300);
// How often the thread looks at the index's version.
constexpr auto kAheadStopCheck = std::chrono::milliseconds(250);

RouteResult get_symbol_graph(AppState& state, net::Request& request) {
    const auto query = QV_TRY(net::query<SymbolPageQuery>(request));
    const core::SymbolGraphPage page{query.offset, query.limit};
    const auto coding = net::accepted_coding(request);
    std::string name(request.param("name").value_or(""));
    std::string key = symbol_answer_key(name, page);
    auto answer = QV_TRY(state.with_store_read([&](core::Store& store) -> ApiResult<KeptAnswer> {
        QV_TRY(check_open_project(store, query.project));
        return symbol_answers().get(store, key, coding, [&] { return core::symbol_graph_text(store, name, page); });
    }));
    return kept_reply(answer, coding);
}

namespace {

// The thread that answers ahead; stopped and joined before the state it reads goes.
struct LookupsAhead {
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
    bool stop = false;
};

LookupsAhead& lookups_ahead() {
    static auto* ahead = new LookupsAhead;  // never destroyed: a late exit finds it whole
    return *ahead;
}

bool stopping() {
    LookupsAhead& ahead = lookups_ahead();
    const std::lock_guard lock(ahead.mutex);
    return ahead.stop;
}

// Waits `time`, or less when the server stops; false when it stops.
bool rest(std::chrono::milliseconds time) {
    LookupsAhead& ahead = lookups_ahead();
    std::unique_lock lock(ahead.mutex);
    return !ahead.wake.wait_for(lock, time, [&] { return ahead.stop; });
}

}  // namespace

void answer_many_definitions_ahead(AppState& state) {
    struct Names {
        std::optional<std::uint64_t> version;
        std::vector<std::string> names;
    };
    auto listed = state.with_store_read([](core::Store& store) -> quorvane::Result<Names> {
        if (!store.read_version() || !index_has_content(store)) return Names{};
        return Names{store.read_version(), QV_TRY(core::names_with_many_definitions(store, kAheadMinDefinitions))};
    });
    if (!listed || !listed->version) return;
    const core::SymbolGraphPage page{};
    for (std::size_t at = 0; at < listed->names.size(); at += kAheadNamesPerRead) {
        if (symbol_answers().bytes() >= kAheadMaxBytes || stopping()) return;
        const std::span<const std::string> slice(listed->names.data() + at,
                                                 std::min(kAheadNamesPerRead, listed->names.size() - at));
        auto same_index = state.with_store_read([&](core::Store& store) {
            // A write since the list was read: the next pass lists the names again.
            if (store.read_version() != listed->version) return false;
            for (const auto& name : slice) {
                const auto key = symbol_answer_key(name, page);
                for (const auto coding : {net::ContentCoding::identity, net::ContentCoding::gzip}) {
                    (void)symbol_answers().get(store, key, coding,
                                               [&] { return core::symbol_graph_text(store, name, page); });
                }
            }
            return true;
        });
        if (!same_index || !*same_index) return;
    }
}

// The relations that wait for a target, which the watcher reads whole the
// first time a file comes back (a branch switch back, an undone delete):
// read on a reader while the index is quiet, and handed to the writer.
void read_waiting_relations_ahead(AppState& state) {
    auto ticket = state.with_store([](core::Store& store) { return store.waiting_relations_ticket(); });
    if (!ticket || !*ticket || stopping()) return;
    auto read = state.with_store_read([](core::Store& store) { return store.read_waiting_relations_ahead(); });
    if (!read) return;  // the write that needs them reads them
    (void)state.with_store(
        [&](core::Store& store) { return store.keep_waiting_relations_read(**ticket, std::move(*read)); });
}

std::size_t kept_symbol_answer_bytes() { return symbol_answers().bytes(); }

void drop_kept_symbol_answers() { symbol_answers().clear(); }

void start_answering_lookups_ahead(AppState& state) {
    LookupsAhead& ahead = lookups_ahead();
    const std::lock_guard lock(ahead.mutex);
    if (ahead.thread.joinable()) return;
    ahead.stop = false;
    // It looks at the index's version rather than listening on the event bus:
    // a listener there would count as a page that performs Studio requests.
    ahead.thread = std::thread([&state] {
        // Behind every request and index build.
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
        // The store's generation with its writes: a store a reindex puts in
        // place counts its writes from nought again.
        using Seen = std::pair<std::optional<std::filesystem::path>, std::optional<core::ReadStamp>>;
        const auto seen_now = [&]() -> Seen {
            auto stamp =
                state.with_store_read([&](core::Store& store) { return core::read_stamp(*state.store, store); });
            return {state.active_root(), stamp ? *stamp : std::nullopt};
        };
        std::optional<Seen> answered;
        for (;;) {
            const Seen seen = seen_now();
            if (seen.second && seen != answered) {
                // Once the index has stayed as it is a moment, answer ahead once.
                if (!rest(kAheadQuiet)) return;
                if (seen_now() == seen) {
                    answer_many_definitions_ahead(state);
                    read_waiting_relations_ahead(state);
                    answered = seen;
                }
                continue;
            }
            if (!rest(kAheadStopCheck)) return;
        }
    });
}

void stop_answering_lookups_ahead() {
    LookupsAhead& ahead = lookups_ahead();
    std::thread thread;
    {
        const std::lock_guard lock(ahead.mutex);
        ahead.stop = true;
        thread = std::move(ahead.thread);
    }
    ahead.wake.notify_all();
    if (thread.joinable()) thread.join();
}

void register_graph_routes(Routes& routes) {
    routes.get("/api/graph/full", get_full_graph);
    routes.get("/api/graph/overview", get_overview_graph);
    routes.get("/api/graph/directory", get_directory_graph);
    routes.post("/api/graph/directories", post_directory_graphs);
    routes.get("/api/graph/file/{name}", get_file_graph);
    routes.get("/api/graph/symbol/{name}", get_symbol_graph);
}

}  // namespace quorvane::server
