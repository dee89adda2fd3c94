// The graph queries over small documents built in place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quorvane/agents/flow_graph.hpp"

namespace {

namespace agents = quorvane::agents;
using agents::FlowNodeType;
using Ids = std::vector<std::string>;

// Checks the graph queries of FlowDefinition: execution order, wired triggers, agent chains,
// children and members, and on the side the images read from a node's payload. Builder grows a
// definition through chained node and edge calls, each appending to flow and returning the same
// object. Nodes and edges therefore stand in call order, which is the document order that many
// expected results rest on. The query results are turned into id lists by ids and compared with
// the expected ones.
struct Builder {
    agents::FlowDefinition flow;

    // The two parents are different things: parent becomes the node's parent_id, while
    // parent_pipeline goes into its data. The execution order treats them differently, since a
    // parent_id naming a group keeps the node at top level.
    Builder& node(std::string id, FlowNodeType type = FlowNodeType::Agent, std::optional<std::string> parent = {},
                  std::optional<std::string> parent_pipeline = {}) {
        agents::FlowNode n;
        n.id = id;
        n.type = type;
        n.data.name = id;
        n.parent_id = std::move(parent);
        n.data.parent_pipeline = std::move(parent_pipeline);
        flow.nodes.push_back(std::move(n));
        return *this;
    }
    Builder& edge(std::string source, std::string target, std::optional<std::string> handle = {}) {
        agents::FlowEdge e;
        // Has to come before the moves below, which leave both strings unspecified. Adding the
        // same edge twice gives two edges with one id, as C-A in the repeated edges case.
        e.id = source + "-" + target;
        e.source = std::move(source);
        e.target = std::move(target);
        e.source_handle = std::move(handle);
        flow.edges.push_back(std::move(e));
        return *this;
    }
};

// Turns the node pointers into ids, so that a failed comparison prints readable names instead of
// addresses.
Ids ids(const std::vector<const agents::FlowNode*>& nodes) {
    Ids out;
    for (const auto* node : nodes) out.push_back(node->id);
    return out;
}

TEST(FlowGraph, ExecutionOrder) {
    struct Case {
        const char* what;
        Builder flow;
        Ids order;
    };
    // With a trigger in the flow only the nodes reachable from one are kept; without one, all
    // top-level nodes are. Among those, the earliest node in document order whose sources are done
    // goes next, and a cycle's nodes follow in document order. For A, B, C, D with A and B in a
    // cycle and D before C, that gives D, C, A, B. A doubled edge C to A must count once on both
    // sides, or A would not come out after C.
    const Case cases[] = {
        {"no nodes", Builder{}, {}},
        {"no triggers: every top-level node, document order", Builder{}.node("A").node("B"), {"A", "B"}},
        {"unconnected agent left out behind a trigger",
         Builder{}.node("t", FlowNodeType::MessageTrigger).node("A").node("B").edge("t", "A"),
         {"t", "A"}},
        {"edge B to A", Builder{}.node("A").node("B").edge("B", "A"), {"B", "A"}},
        {"cycle keeps document order", Builder{}.node("A").node("B").edge("A", "B").edge("B", "A"), {"A", "B"}},
        {"child handle does not order", Builder{}.node("A").node("B").edge("B", "A", "child-0"), {"A", "B"}},
        {"pipeline parent excluded, group parent kept",
         Builder{}
             .node("P", FlowNodeType::LinearPipeline)
             .node("G", FlowNodeType::Group)
             .node("x", FlowNodeType::Agent, "P")
             .node("y", FlowNodeType::Agent, "G")
             .node("z", FlowNodeType::Agent, "nowhere"),
         {"P", "G", "y"}},
        {"parentPipeline excluded", Builder{}.node("A").node("s", FlowNodeType::Agent, {}, "P"), {"A"}},
        {"cycle after what can be ordered",
         Builder{}.node("A").node("B").node("C").node("D").edge("A", "B").edge("B", "A").edge("D", "C"),
         {"D", "C", "A", "B"}},
        {"lowest ready first, repeated edges once",
         Builder{}.node("A").node("B").node("C").edge("C", "A").edge("C", "A").edge("B", "C"),
         {"B", "C", "A"}},
        {"reachability over any handle and through dangling ids",
         Builder{}
             .node("t", FlowNodeType::LoopMessageTrigger)
             .node("A")
             .node("B")
             .edge("t", "ghost")
             .edge("t", "A", "out")
             .edge("A", "B"),
         {"t", "A", "B"}},
    };
    // The first flow is the Builder of the case, the second the definition inside it.
    for (const Case& c : cases) EXPECT_EQ(ids(c.flow.flow.execution_order()), c.order) << c.what;
}

// A trigger counts as wired when an edge leaves it. An edge that ends at the trigger, a trigger
// without edges, or edges between other nodes do not make one.
TEST(FlowGraph, WiredTriggers) {
    EXPECT_TRUE(Builder{}.node("t", FlowNodeType::MessageTrigger).node("A").edge("t", "A").flow.has_wired_trigger());
    EXPECT_FALSE(Builder{}.node("t", FlowNodeType::MessageTrigger).node("A").edge("A", "t").flow.has_wired_trigger());
    EXPECT_FALSE(Builder{}.node("t", FlowNodeType::MessageTrigger).flow.has_wired_trigger());
    EXPECT_FALSE(Builder{}.node("A").node("B").edge("A", "B").flow.has_wired_trigger());
}

TEST(FlowGraph, AgentChainsFollowPlainEdgesToAgents) {
    struct Case {
        const char* what;
        Builder flow;
        Ids chain;
    };
    // The chain starts at P and steps along edges without a handle to the next agent, stopping at
    // one it already holds: P, A1, A2, then A1 again ends it with A1, A2. If no such edge leads to
    // an agent, the nodes whose parentPipeline is P are taken in document order. That fallback
    // does not look at the node type, so the text output s2 is in it, and P need not exist as a
    // node.
    const Case cases[] = {
        {"cycle ends the chain",
         Builder{}
             .node("P", FlowNodeType::LinearPipeline)
             .node("A1")
             .node("A2")
             .edge("P", "A1")
             .edge("A1", "A2")
             .edge("A2", "A1"),
         {"A1", "A2"}},
        {"non-agent targets passed over",
         Builder{}
             .node("P", FlowNodeType::LinearPipeline)
             .node("T", FlowNodeType::TextOutput)
             .node("A")
             .edge("P", "T")
             .edge("P", "A"),
         {"A"}},
        {"child edges are no chain edges",
         Builder{}
             .node("P", FlowNodeType::LinearPipeline)
             .node("A")
             .node("s", FlowNodeType::Agent, {}, "P")
             .edge("P", "A", "child-0"),
         {"s"}},
        {"fallback to parentPipeline without edges",
         Builder{}.node("s1", FlowNodeType::Agent, {}, "P").node("x").node("s2", FlowNodeType::TextOutput, {}, "P"),
         {"s1", "s2"}},
        {"self loop", Builder{}.node("P", FlowNodeType::LinearPipeline).node("A").edge("P", "A").edge("A", "A"), {"A"}},
    };
    for (const Case& c : cases) EXPECT_EQ(ids(c.flow.flow.agent_chain("P")), c.chain) << c.what;
}

TEST(FlowGraph, ChildrenByChildNumberAndMembers) {
    // Children sort by the number in the handle, so 10 comes after 3, where sorting as text would
    // put it first. A plus sign before digits is accepted; a missing number, a minus sign, a
    // letter or a lone plus makes the edge no child edge. 18446744073709551616 is one more than 64
    // unsigned bits can hold and is refused too, and an edge to an id without a node is skipped.
    auto flow = Builder{}
                    .node("G", FlowNodeType::Flow)
                    .node("2")
                    .node("3")
                    .node("10")
                    .node("x")
                    .edge("G", "10", "child-10")
                    .edge("G", "2", "child-2")
                    .edge("G", "3", "child-+3")
                    .edge("G", "x", "child-")
                    .edge("G", "x", "child--1")
                    .edge("G", "x", "child-a")
                    .edge("G", "x", "child-+")
                    .edge("G", "x", "child-18446744073709551616")
                    .edge("G", "ghost", "child-1")
                    .flow;
    EXPECT_EQ(ids(flow.ordered_children("G")), (Ids{"2", "3", "10"}));
    EXPECT_EQ(ids(flow.members("G")), (Ids{"2", "3", "10"}));
    // The largest unsigned 64-bit value is still a valid number; the edge above with one more is
    // not.
    EXPECT_EQ(agents::child_handle_number("child-18446744073709551615"), 18446744073709551615ull);

    // Both edges carry the number 1, so the order of the edges decides: b before a, although a is
    // the earlier node.
    auto stable = Builder{}.node("G").node("a").node("b").edge("G", "b", "child-1").edge("G", "a", "child-1").flow;
    EXPECT_EQ(ids(stable.ordered_children("G")), (Ids{"b", "a"}));

    // No child edges here, so members takes the nodes whose parent_id is G and gives the same list
    // as nodes_of_parent.
    auto parents = Builder{}
                       .node("G", FlowNodeType::Group)
                       .node("a", FlowNodeType::Agent, "G")
                       .node("b", FlowNodeType::TextOutput, "G")
                       .flow;
    EXPECT_EQ(ids(parents.members("G")), (Ids{"a", "b"}));
    EXPECT_EQ(ids(parents.nodes_of_parent("G")), (Ids{"a", "b"}));
    EXPECT_TRUE(parents.members("nothing").empty());
}

TEST(FlowGraph, NodeImages) {
    struct Case {
        const char* what;
        std::optional<nlohmann::json> payload;
        std::vector<agents::ImageRef> images;
    };
    // An entry without a detail, or with "auto", takes the payload's own detail: u1 and u2 become
    // high while u3 keeps low. Entries without a non-empty url, and ones that are neither string
    // nor object, are skipped without spoiling the rest. A payload detail of exactly "auto" means
    // no detail at all, while "AUTO" is passed on as it stands.
    const Case cases[] = {
        {"mixed list",
         nlohmann::json{{"detail", "high"},
                        {"images",
                         {"u1",
                          {{"url", "u2"}, {"detail", "auto"}},
                          {{"url", "u3"}, {"detail", "low"}},
                          {{"url", ""}},
                          5,
                          "",
                          nullptr,
                          {{"detail", "x"}}}}},
         {{"u1", "high"}, {"u2", "high"}, {"u3", "low"}}},
        {"auto default", nlohmann::json{{"detail", "auto"}, {"images", {"u1"}}}, {{"u1", std::nullopt}}},
        {"case matters", nlohmann::json{{"detail", "AUTO"}, {"images", {"u1"}}}, {{"u1", "AUTO"}}},
        {"no payload", std::nullopt, {}},
        {"payload not an object", nlohmann::json::array({"u"}), {}},
        {"images not an array", nlohmann::json{{"images", "u"}}, {}},
    };
    for (const Case& c : cases) {
        agents::FlowNodeData data;
        data.payload = c.payload;
        EXPECT_EQ(agents::node_images(data), c.images) << c.what;
    }
}

}  // namespace
