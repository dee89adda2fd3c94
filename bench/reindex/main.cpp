// Reindex timing: makes a tree of N source files (TypeScript, Python and
// Rust, with imports between them), then times, R times each, a cold core
// index build into a fresh folder and a POST /api/reindex through the
// server's route stack on the same tree. Prints one JSON line with the
// median and best wall times of both and the route's extra share.
//
//   qv_bench_reindex [files=5000] [rounds=3]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/json.hpp"
#include "quorvane/core/index/indexer.hpp"
#include "quorvane/core/registry/project_registry.hpp"
#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/app/route_table.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Measures what the server route adds to a plain index build by running both over one generated
// tree. Everything lives in a fresh temporary folder that also serves as HOME: the tree, the core
// index folders and the project registry. The core rounds come first, each with an empty index
// folder; then the project is opened and registered, and the requests go through the router built
// on that state. This token is both installed as the local token and sent with each request, so
// the two uses must agree.
constexpr const char* kToken = "bench-token-0123456789abcdef0123456789abcdef";

// The temporary stream closes at the end of the statement, so the text is flushed before the next
// file is started.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Files spread over 50 folders; every file has a few functions and imports
// its neighbour, so relations and import resolution have work.
void make_tree(const fs::path& root, int files) {
    // 50 and 3 share no factor, so with enough files each folder gets all three languages: files
    // 4, 54 and 104 all go to pkg4, as Python, TypeScript and Rust.
    for (int i = 0; i < files; ++i) {
        const std::string dir = "pkg" + std::to_string(i % 50);
        const std::string n = std::to_string(i);
        switch (i % 3) {
            case 0:
                write(root / dir / ("m" + n + ".ts"),
                      "import { helper } from \"./util\";\nexport class Item" + n +
                          " {\n  value(a: number): number { return helper(a) + " + n +
                          "; }\n  twice(a: number): number { return this.value(a) * 2; }\n}\n"
                          "export function make" +
                          n + "(): Item" + n + " { return new Item" + n + "(); }\n");
                break;
            case 1:
                write(root / dir / ("m" + n + ".py"), "from .util import helper\n\nclass Item" + n +
                                                          ":\n    def value(self, a):\n        return helper(a) + " +
                                                          n + "\n\ndef make" + n + "():\n    return Item" + n + "()\n");
                break;
            default:
                write(root / dir / ("m" + n + ".rs"), "pub struct Item" + n + " { v: i64 }\nimpl Item" + n +
                                                          " {\n    pub fn value(&self) -> i64 { self.v + " + n +
                                                          " }\n}\npub fn make" + n + "() -> Item" + n + " { Item" + n +
                                                          " { v: 1 } }\n");
        }
    }
    // Gives the "./util" import in the TypeScript files a real target. These 50 files are written
    // whatever the requested count, which is why the report adds 50 to it.
    for (int d = 0; d < 50; ++d) {
        write(root / ("pkg" + std::to_string(d)) / "util.ts",
              "export function helper(a: number): number { return a; }\n");
    }
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty; with an
// even count the upper middle value is returned, so four times give the third smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 5000;
    // At least one round, because the medians and minimums below need a value to read.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    std::string pattern = (fs::temp_directory_path() / "qv-bench-reindex-XXXXXX").string();
    // mkdtemp creates the folder and overwrites the X characters in place, so the pattern has to
    // be a writable string and holds the real path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    ::setenv("HOME", work.c_str(), 1);
    // The tree gets its own subfolder, so the core indexes and the registry written beside it are
    // not among the files being scanned.
    const fs::path root = work / "tree";
    make_tree(root, files);

    std::vector<double> core_ms;
    std::uint64_t core_files = 0;
    for (int r = 0; r < rounds; ++r) {
        // A new folder per round keeps each build cold; creating and deleting it stays outside the
        // measured time.
        const fs::path index = work / ("core-" + std::to_string(r));
        fs::create_directories(index);
        const auto started = Clock::now();
        auto stats = quorvane::core::index_project(root, index / "quorvane.db", index / "fulltext");
        core_ms.push_back(ms_since(started));
        if (!stats) {
            std::fprintf(stderr, "core build failed: %s\n", stats.error().display().c_str());
            return 1;
        }
        core_files = stats->files_indexed;
        fs::remove_all(index);
    }

    const fs::path registry = work / "projects.json";
    auto opened = quorvane::core::Store::open_for_project(root);
    // The project is added only if opening succeeded. The root reported by the store is registered
    // and later handed to the state, so both hold the same path.
    if (!opened || !quorvane::core::add_project(registry, opened->root, std::nullopt)) {
        std::fprintf(stderr, "could not open the project\n");
        return 1;
    }
    // Copied before the store is moved out of the opened result.
    const fs::path canonical = opened->root;
    quorvane::server::set_local_token(quorvane::server::LocalToken{kToken, false});
    auto state = quorvane::server::make_app_state(quorvane::server::AppStateParts{
        std::move(opened->store), canonical, std::nullopt, std::make_shared<quorvane::core::EventBus>(),
        std::make_shared<const fs::path>(registry)});
    // The router is built on this state, so the state has to stay alive as long as requests are
    // dispatched.
    quorvane::net::Router router = quorvane::server::build_router(*state);

    std::vector<double> route_ms;
    std::uint64_t route_files = 0;
    for (int r = 0; r < rounds; ++r) {
        // A new request is assembled each round before the clock starts, so only the dispatch is
        // timed.
        quorvane::net::Request request;
        request.method = "POST";
        request.set_target("/api/reindex");
        request.headers.add("Host", "127.0.0.1:3001");
        request.headers.add("x-quorvane-token", kToken);
        const auto started = Clock::now();
        // Called directly within the process, so no socket or network time is included.
        quorvane::net::Response response = router.dispatch(request);
        route_ms.push_back(ms_since(started));
        if (response.status != 200) {
            std::fprintf(stderr, "reindex answered %d\n", response.status);
            return 1;
        }
        const auto stats = quorvane::base::parse_json(response.body);
        // A body that is not a JSON object, or lacks the key, counts as 0 files and does not stop
        // the run.
        route_files = stats && stats->is_object() ? stats->value("files_indexed", 0) : 0;
    }

    const double core_median = median(core_ms);
    const double route_median = median(route_ms);
    // The ordered type prints keys as listed here, where plain nlohmann::json would sort them. The
    // overhead is relative to the core median: 200 ms against 230 ms gives 15.0, and a faster
    // route gives a negative number.
    nlohmann::ordered_json out{
        {"files", files + 50},
        {"rounds", rounds},
        {"core_files_indexed", core_files},
        {"route_files_indexed", route_files},
        {"core_build_ms_median", core_median},
        {"core_build_ms_best", *std::min_element(core_ms.begin(), core_ms.end())},
        {"reindex_route_ms_median", route_median},
        {"reindex_route_ms_best", *std::min_element(route_ms.begin(), route_ms.end())},
        {"route_overhead_pct", (route_median - core_median) / core_median * 100.0},
    };
    std::printf("%s\n", out.dump().c_str());
    // The state is dropped before the folder holding its project and registry is deleted; no
    // request may be dispatched after this.
    state.reset();
    fs::remove_all(work);
    return 0;
}
