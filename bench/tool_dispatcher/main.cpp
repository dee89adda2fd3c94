// The tool routes build a context and the standard dispatcher for every
// request, so building them must stay far below a millisecond. Prints the
// median and the 99th percentile over many builds of:
//   standard             ToolContext + ToolDispatcher::standard
//   standard + list      the same, then definitions() as the tool list needs
//   execute unknown      a build, then the lookup of a name that is not held
//
//   qv_bench_tool_dispatcher [builds (default 20000)]
#include <quorvane/agent_tools/executor/dispatcher.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace quorvane::agent_tools;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

std::size_t sink = 0;  // keeps the work observable

void measure(const char* what, int builds, const std::function<void()>& body) {
    for (int i = 0; i < builds / 10; ++i) body();  // warm-up
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(builds));
    for (int i = 0; i < builds; ++i) {
        const auto start = Clock::now();
        body();
        times.push_back(micros(Clock::now() - start));
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double p99 = times[times.size() * 99 / 100];
    std::printf("%-20s median %8.2f us   p99 %8.2f us   %s\n", what, median, p99,
                p99 < 1000.0 ? "(under 1 ms)" : "(OVER 1 ms)");
}

}  // namespace

int main(int argc, char** argv) {
    const int builds = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
    const std::filesystem::path root = "/tmp/qv-bench-workspace";

    measure("standard", builds, [&] {
        ToolContext context(root);
        context.with_conversation(" c1 ").with_agent("builder");
        auto dispatcher = ToolDispatcher::standard(std::move(context), nullptr);
        sink += dispatcher.size();
    });
    measure("standard + list", builds, [&] {
        auto dispatcher = ToolDispatcher::standard(ToolContext(root), nullptr);
        sink += dispatcher.definitions().size();
    });
    measure("execute unknown", builds, [&] {
        auto dispatcher = ToolDispatcher::standard(ToolContext(root), nullptr);
        sink += dispatcher.execute("nope", nlohmann::json::object()).has_value() ? 1 : 0;
    });
    std::printf("(%zu)\n", sink);
    return 0;
}
