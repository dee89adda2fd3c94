// execution_order on 1,000 nodes (a message trigger, agents, a few groups
// with children) and 2,000 edges (a chain from the trigger, forward edges,
// some back edges that make cycles, some child edges). Target: under 50 ms
// per call.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "quorvane/agents/flow_document.hpp"

namespace {

namespace agents = quorvane::agents;

constexpr int kNodes = 1000;
constexpr int kEdges = 2000;
constexpr int kRounds = 20;

agents::FlowDefinition make_flow() {
    agents::FlowDefinition flow;
    flow.id = "bench";
    for (int i = 0; i < kNodes; ++i) {
        agents::FlowNode node;
        node.id = "node-" + std::to_string(i);
        node.data.name = node.id;
        // Node 0 is the sole trigger; 100, 200 up to 900 become the nine groups, and the rest are
        // agents.
        node.type = i == 0         ? agents::FlowNodeType::MessageTrigger
                    : i % 100 == 0 ? agents::FlowNodeType::Group
                                   : agents::FlowNodeType::Agent;
        // The last nine nodes of each hundred point back to its first node: node 195 gets node-100
        // as parent.
        if (i % 100 > 90) node.parent_id = "node-" + std::to_string(i - i % 100);
        flow.nodes.push_back(std::move(node));
    }
    unsigned seed = 12345;
    // Unsigned overflow wraps by definition, so the fixed seed gives the same graph on every run
    // and timings stay comparable. The shift drops the low bits, which repeat with short periods
    // in this kind of generator.
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    for (int i = 0; i < kEdges; ++i) {
        agents::FlowEdge edge;
        int source = 0;
        int target = 0;
        // Edges 0 to 998 chain all 1,000 nodes in order. The other 1,001 join random pairs, so a
        // target may precede its source and close a cycle through the chain; self-loops and
        // duplicates can occur too.
        if (i < kNodes - 1) {
            source = i;
            target = i + 1;
        } else {
            source = static_cast<int>(next() % kNodes);
            target = static_cast<int>(next() % kNodes);
        }
        edge.id = "edge-" + std::to_string(i);
        edge.source = "node-" + std::to_string(source);
        edge.target = "node-" + std::to_string(target);
        // Every fiftieth edge, 40 in all, gets a handle, on chain and random edges alike.
        if (i % 50 == 0) edge.source_handle = "child-" + std::to_string(i);
        flow.edges.push_back(std::move(edge));
    }
    return flow;
}

}  // namespace

int main() {
    const auto flow = make_flow();
    std::size_t placed = 0;
    double best = 1e9;
    double total = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = std::chrono::steady_clock::now();
        // The graph is built once before the loop, so its construction stays out of the timing.
        placed = flow.execution_order().size();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, ms);
        total += ms;
    }
    std::printf("execution_order: %d nodes, %d edges, %zu placed: best %.3f ms, mean %.3f ms (target < 50 ms)\n",
                kNodes, kEdges, placed, best, total / kRounds);
    return 0;
}
