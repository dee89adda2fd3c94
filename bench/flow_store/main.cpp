// FlowStore::list over 1,000 flow files of about 3 KB each (five agents and
// four edges; every tenth file lacks its description, so it is listed as not
// valid). The files are written once into a temporary folder; the listing is
// timed over several rounds. Target: under 300 ms per listing.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/agents/flow_store.hpp"

namespace {

namespace agents = quorvane::agents;
using nlohmann::json;

constexpr int kFlows = 1000;
constexpr int kRounds = 10;

// Builds the document for flow i as raw JSON rather than a typed flow, which lets it leave out a
// field on purpose.
json make_flow(int i) {
    json nodes = json::array();
    json edges = json::array();
    for (int n = 0; n < 5; ++n) {
        const std::string id = "agent-" + std::to_string(n);
        // A braced list turns into an object only when each element is a pair starting with a
        // string. "tools" therefore stays an array, holding one plain name and one object with its
        // own config.
        nodes.push_back({{"id", id},
                         {"type", "agent"},
                         {"position", {{"x", n * 200}, {"y", 100}}},
                         {"data",
                          {{"name", "Agent " + std::to_string(n)},
                           {"description", "Writes part " + std::to_string(n) + " of the report"},
                           {"agentConfig",
                            {{"systemPrompt", std::string(300, 'p')},
                             {"provider", "openrouter"},
                             {"modelId", "gpt-4o-mini"},
                             {"maxSteps", 20},
                             {"tools", {"read_file", {{"id", "run_command"}, {"config", {{"timeout", 5}}}}}}}}}}});
        // Each agent after the first is linked from the one before it, so five nodes give edges e1
        // to e4 in a straight line.
        if (n > 0)
            edges.push_back(
                {{"id", "e" + std::to_string(n)}, {"source", "agent-" + std::to_string(n - 1)}, {"target", id}});
    }
    json flow{{"name", "Flow " + std::to_string(i)}, {"nodes", nodes}, {"edges", edges}, {"version", "1.0"}};
    // Flows 0, 10, 20 and so on go without a description, 100 of the 1,000.
    if (i % 10 != 0) flow["description"] = "A benchmark flow";
    return flow;
}

}  // namespace

int main() {
    // The process id in the name keeps runs going on at the same time out of each other's folders.
    const auto folder = std::filesystem::temp_directory_path() / ("qv-bench-flow-store-" + std::to_string(::getpid()));
    const agents::FlowStore store(folder);
    for (int i = 0; i < kFlows; ++i) {
        // Stops at the first failed save, so a listing is never timed over a partly filled folder.
        if (auto saved = store.save("flow-" + std::to_string(i), make_flow(i)); !saved) {
            std::fprintf(stderr, "save failed: %s\n", saved.error().message.c_str());
            return 1;
        }
    }
    std::vector<double> times;
    std::size_t rows = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        auto listed = store.list();
        // The clock stops before the result is checked, and the list is freed only at the end of
        // the round, so neither counts.
        const auto end = std::chrono::steady_clock::now();
        if (!listed) {
            std::fprintf(stderr, "list failed: %s\n", listed.error().message.c_str());
            return 1;
        }
        rows = listed->size();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    // Sorting puts the best time first and the worst last. With ten rounds the median is element
    // 5, the upper of the two middle values.
    std::sort(times.begin(), times.end());
    std::printf("flow store list: %zu flows, median %.1f ms, best %.1f ms, worst %.1f ms (target < 300 ms)\n", rows,
                times[times.size() / 2], times.front(), times.back());
    // With an error code, a failed cleanup doesn't throw, and the run still returns 0.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
