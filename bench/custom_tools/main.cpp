// The custom tool routes read every tool file of both scopes again for each
// list and call, so a full load must stay well under 30 ms. Writes 250 user
// and 250 workspace tool files (half of them hiding each other) into a
// temporary HOME and prints the median and the 95th percentile of
// load_custom_tools over many loads.
//
//   qv_bench_custom_tools [loads (default 200)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "quorvane/base/file_io.hpp"
#include "quorvane/server/custom_tools/custom_tool_store.hpp"
#include "quorvane/server/common/workspace_dirs.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quorvane::server;

CustomTool sample(int i, bool http) {
    CustomTool tool;
    tool.name = "tool_" + std::to_string(i);
    tool.description = "Sample tool number " + std::to_string(i) + " with a description of ordinary length.";
    tool.params = {{"city", "The city", ParamType::String, true}, {"days", "How many days", ParamType::Number, false}};
    if (http) {
        tool.spec = HttpSpec{"GET",
                             "https://example.test/w?c={{city}}&d={{days}}",
                             {{"Accept", "application/json"}},
                             std::nullopt,
                             5000};
    } else {
        tool.spec = BashSpec{"echo \"$CITY\" \"$DAYS\"", "bash", std::nullopt, std::nullopt};
    }
    return tool;
}

}  // namespace

int main(int argc, char** argv) {
    const int loads = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    char pattern[] = "/tmp/qv-bench-tools-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) return 1;
    const fs::path home = made;
    ::setenv("HOME", home.c_str(), 1);
    const fs::path root = home / "project";
    fs::create_directories(root);
    const fs::path user = user_tools_dir();
    const fs::path own = workspace_data_dir(root).value() / "tools";
    for (int i = 0; i < 250; ++i) {
        (void)quorvane::base::write_file_atomic(user / (sample(i, i % 2 == 0).name + ".json"),
                                                custom_tool_file_text(sample(i, i % 2 == 0)));
        (void)quorvane::base::write_file_atomic(own / (sample(i + 125, i % 3 == 0).name + ".json"),
                                                custom_tool_file_text(sample(i + 125, i % 3 == 0)));
    }

    std::vector<double> times;
    std::size_t seen = 0;
    for (int i = 0; i < loads; ++i) {
        const auto start = Clock::now();
        auto tools = load_custom_tools(root);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        seen = tools ? tools->size() : 0;
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double p95 = times[times.size() * 95 / 100];
    std::printf("load_custom_tools, 250 user + 250 workspace files (%zu visible): median %.2f ms, p95 %.2f ms %s\n",
                seen, median, p95, p95 < 30.0 ? "(under 30 ms)" : "(OVER 30 ms)");
    fs::remove_all(home);
    return 0;
}
