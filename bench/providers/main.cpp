// qv_bench_providers [REQUESTS] — times the model catalog route with HOME in
// a temporary folder: a connected OpenRouter whose kept list of 2,000 models
// is fresh, so every request is answered from the file without a fetch.
//   serve    GET /api/providers/openrouter/models through the route table,
//            REQUESTS times (default 200): median and slowest, ms (the kept
//            file is parsed once per version of it, then served from memory)
//   reparse  the same GET with the file touched before each request, so that
//            every request reads and parses it: median of 20, ms
//   list     GET /api/providers (six rows, each reading its catalog summary):
//            median of 50, ms
// Target on the development machine: serve under 20 ms.
// Prints one JSON line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "quorvane/base/time.hpp"
#include "quorvane/net/router.hpp"
#include "quorvane/server/common/routes.hpp"
#include "quorvane/server/providers/catalogs.hpp"
#include "quorvane/server/providers/connections.hpp"
#include "quorvane/server/providers/provider_routes.hpp"

namespace fs = std::filesystem;
using namespace quorvane::server;

namespace {

template <typename Fn>
double time_ms(Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

template <typename R>
void check(const R& result, const char* step) {
    if (!result) {
        std::fprintf(stderr, "%s failed: %s\n", step, result.error().message.c_str());
        std::exit(1);
    }
}

// A catalog shaped like OpenRouter's: names, descriptions, prices, reasoning.
Catalog kept_catalog(int count) {
    Catalog catalog;
    catalog.kind = "openrouter";
    catalog.fetched_at = static_cast<std::uint64_t>(quorvane::base::now_unix_seconds());
    catalog.format = kCatalogFormat;
    for (int i = 0; i < count; ++i) {
        CatalogModel model;
        model.id = "vendor-" + std::to_string(i % 40) + "/model-" + std::to_string(i);
        model.name = "Vendor " + std::to_string(i % 40) + ": Model " + std::to_string(i);
        model.description = "A capable general model number " + std::to_string(i) +
                            " with long context, tool use and a steady hand at code review and planning work.";
        model.context_length = 131072;
        model.input_cost_per_mtok = 0.25 * (i % 9);
        model.output_cost_per_mtok = 1.25 * (i % 7);
        model.input_modalities = {"text", "image"};
        model.supports_tools = i % 2 == 0;
        model.supports_reasoning = i % 3 == 0;
        if (model.supports_reasoning) model.reasoning = ReasoningControls{true, {"low", "medium", "high"}};
        model.created = 1'700'000'000u + static_cast<std::uint64_t>(i);
        catalog.models.push_back(std::move(model));
    }
    return catalog;
}

double median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int requests = argc > 1 ? std::atoi(argv[1]) : 200;
    const fs::path home = fs::temp_directory_path() / ("qv-bench-providers-" + std::to_string(::getpid()));
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);

    check(
        upsert_provider_connection("openrouter", "sk-or-bench-key-0000", "https://openrouter.ai/api/v1", std::nullopt),
        "connect");
    check(CatalogCache::serialize(kept_catalog(2000)), "keep the catalog");

    AppState state;
    quorvane::net::Router router;
    Routes routes(router, state);
    register_provider_routes(routes);
    auto get = [&](const std::string& target) {
        quorvane::net::Request request;
        request.method = "GET";
        request.set_target(target);
        auto response = router.dispatch(request);
        if (response.status != 200) {
            std::fprintf(stderr, "GET %s answered %d: %s\n", target.c_str(), response.status, response.body.c_str());
            std::exit(1);
        }
        return response.body.size();
    };

    std::size_t bytes = 0;
    std::vector<double> serve;
    for (int i = 0; i < requests; ++i)
        serve.push_back(time_ms([&] { bytes = get("/api/providers/openrouter/models"); }));
    const fs::path kept_file = *catalog_cache_path("openrouter");
    std::vector<double> reparse;
    for (int i = 0; i < 20; ++i) {
        fs::last_write_time(kept_file, fs::file_time_type::clock::now());
        reparse.push_back(time_ms([&] { get("/api/providers/openrouter/models"); }));
    }
    std::vector<double> list;
    for (int i = 0; i < 50; ++i) list.push_back(time_ms([&] { get("/api/providers"); }));

    nlohmann::json out{{"models", 2000},
                       {"answer_bytes", bytes},
                       {"serve_median_ms", median(serve)},
                       {"serve_slowest_ms", *std::max_element(serve.begin(), serve.end())},
                       {"reparse_median_ms", median(reparse)},
                       {"list_median_ms", median(list)}};
    std::printf("%s\n", out.dump().c_str());
    fs::remove_all(home);
    return 0;
}
