// The graph queries. Lookups by id go through hash maps of the first node (or
// candidate) with each id, which gives the same answers as scanning the lists
// in document order; walks are iterative with visited sets, so cycles and
// long chains end without deep recursion.
#include "quorvane/agents/flow_graph.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <queue>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace quorvane::agents {

namespace {

// First index of each id in `items` (document order wins).
template <typename Item, typename IdOf>
std::unordered_map<std::string_view, std::size_t> first_index_by_id(const std::vector<Item>& items, IdOf id_of) {
    // The keys are views into the items' own strings, so the map is good only while `items` is
    // neither changed nor destroyed.
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(items.size());
    // try_emplace leaves an existing entry alone: ids a, b, a give a at 0 and b at 1.
    for (std::size_t i = 0; i < items.size(); ++i) index.try_emplace(id_of(items[i]), i);
    return index;
}

// Edges with a source handle are the ones ordered_children looks at; they take no part in the
// ordering or in agent chains. An empty handle still counts as one.
bool is_plain(const FlowEdge& edge) { return !edge.source_handle.has_value(); }

// The detail of an image, when it is a non-empty text other than "auto".
std::optional<std::string> usable_detail(const nlohmann::json& object) {
    const auto found = object.find("detail");
    if (found == object.end() || !found->is_string()) return std::nullopt;
    const auto& text = found->get_ref<const std::string&>();
    // Treated as not set, so that node_images can fall back to the payload's own detail.
    if (text.empty() || text == "auto") return std::nullopt;
    return text;
}

}  // namespace

// The pointer refers into `nodes`, as do those the other queries return, so changing that vector
// can leave them dangling.
const FlowNode* FlowDefinition::find_node(std::string_view node_id) const {
    for (const FlowNode& node : nodes)
        if (node.id == node_id) return &node;
    return nullptr;
}

// One trigger with an outgoing edge is enough. The edge may carry a handle, and its target is not
// looked up.
bool FlowDefinition::has_wired_trigger() const {
    if (edges.empty()) return false;
    std::unordered_set<std::string_view> sources;
    for (const FlowEdge& edge : edges) sources.insert(edge.source);
    return std::any_of(nodes.begin(), nodes.end(),
                       [&](const FlowNode& node) { return is_trigger(node.type) && sources.contains(node.id); });
}

// Works in four stages: find what the triggers reach, choose the candidates, link them by plain
// edges, then sort them so that sources come before targets. Each candidate appears exactly once
// in the result, cycles or not.
std::vector<const FlowNode*> FlowDefinition::execution_order() const {
    // 1. Reachability from the trigger nodes over every edge.
    std::unordered_set<std::string_view> reachable;
    std::vector<std::string_view> pending;
    for (const FlowNode& node : nodes)
        if (is_trigger(node.type) && reachable.insert(node.id).second) pending.push_back(node.id);
    // Without any trigger the filter is off, and nodes are kept whether or not an edge leads to
    // them.
    const bool filter = !reachable.empty();
    if (filter) {
        std::unordered_map<std::string_view, std::vector<std::string_view>> targets_of;
        for (const FlowEdge& edge : edges) targets_of[edge.source].push_back(edge.target);
        // Ids are marked when pushed, so each one is expanded at most once and a cycle such as a
        // to b to a ends. The visiting order does not matter, since only the set is used later.
        while (!pending.empty()) {
            const std::string_view at = pending.back();
            pending.pop_back();
            const auto out = targets_of.find(at);
            if (out == targets_of.end()) continue;
            for (const std::string_view target : out->second)
                if (reachable.insert(target).second) pending.push_back(target);
        }
    }

    // 2. Candidates, in document order.
    const auto node_index = first_index_by_id(nodes, [](const FlowNode& n) -> std::string_view { return n.id; });
    std::vector<const FlowNode*> candidates;
    for (const FlowNode& node : nodes) {
        // Nodes that name a parent pipeline are left out here; agent_chain can pick them up under
        // that pipeline.
        if (node.data.parent_pipeline) continue;
        if (filter && !reachable.contains(node.id)) continue;
        // A child stays only when its parent exists and is a group or flow. A parent id that
        // matches no node drops the child.
        if (node.parent_id) {
            const auto parent = node_index.find(*node.parent_id);
            if (parent == node_index.end() || !is_container(nodes[parent->second].type)) continue;
        }
        candidates.push_back(&node);
    }
    if (candidates.size() < 2) return candidates;

    // 3. The ordering graph over plain edges (a repeated edge counts once).
    const std::size_t n = candidates.size();
    std::unordered_map<std::string_view, std::size_t> candidate_index;
    candidate_index.reserve(n);
    for (std::size_t i = 0; i < n; ++i) candidate_index.try_emplace(candidates[i]->id, i);
    std::vector<std::vector<std::size_t>> successors(n);
    std::vector<std::size_t> predecessors(n, 0);
    std::unordered_set<std::uint64_t> links;
    bool any_predecessor = false;
    for (const FlowEdge& edge : edges) {
        if (!is_plain(edge)) continue;
        const auto from = candidate_index.find(edge.source);
        const auto to = candidate_index.find(edge.target);
        // Edges to or from a node that is no candidate are dropped, so two candidates joined only
        // through such a node are not ordered against each other.
        if (from == candidate_index.end() || to == candidate_index.end()) continue;
        const std::size_t i = from->second;
        const std::size_t j = to->second;
        // Packs the pair into one number, unique because j is below n: with n = 4, the link from 2
        // to 3 is 11. An edge from a node to itself is skipped, as it would hold that node back
        // like a cycle.
        if (i == j || !links.insert(static_cast<std::uint64_t>(i) * n + j).second) continue;
        successors[i].push_back(j);
        ++predecessors[j];
        any_predecessor = true;
    }
    // With no links the sort below would give document order anyway.
    if (!any_predecessor) return candidates;

    // 4. Always place the lowest-numbered ready candidate; what a cycle holds
    // back follows in document order.
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    // For candidates A, B, C and one edge from C to A, B and C start out ready. B is placed, then
    // C, which frees A, so the order is B, C, A.
    for (std::size_t i = 0; i < n; ++i)
        if (predecessors[i] == 0) ready.push(i);
    std::vector<bool> placed(n, false);
    std::vector<const FlowNode*> order;
    order.reserve(n);
    while (!ready.empty()) {
        const std::size_t i = ready.top();
        ready.pop();
        placed[i] = true;
        order.push_back(candidates[i]);
        // A candidate is pushed when its last predecessor is placed, so it enters the queue only
        // once.
        for (const std::size_t j : successors[i])
            if (--predecessors[j] == 0) ready.push(j);
    }
    // Candidates on a cycle, or behind one, never reach zero predecessors. With A and B pointing
    // at each other and C free, the result is C, A, B.
    for (std::size_t i = 0; i < n; ++i)
        if (!placed[i]) order.push_back(candidates[i]);
    return order;
}

// Follows plain edges from the pipeline to an agent and on from agent to agent. Only if the
// pipeline has no such first edge does it use the nodes that name it as their parent pipeline.
std::vector<const FlowNode*> FlowDefinition::agent_chain(std::string_view pipeline_id) const {
    const auto node_index = first_index_by_id(nodes, [](const FlowNode& n) -> std::string_view { return n.id; });
    // The first plain edge from `source` whose target node is an agent.
    const auto next_agent = [&](std::string_view source) -> const FlowNode* {
        // Edges are tried in document order, and those leading to something other than an agent
        // are passed over. Where a node leads to several agents, only the first is followed.
        for (const FlowEdge& edge : edges) {
            if (!is_plain(edge) || edge.source != source) continue;
            const auto target = node_index.find(edge.target);
            if (target != node_index.end() && nodes[target->second].type == FlowNodeType::Agent)
                return &nodes[target->second];
        }
        return nullptr;
    };

    std::vector<const FlowNode*> chain;
    const FlowNode* agent = next_agent(pipeline_id);
    if (agent == nullptr) {
        // This fallback keeps document order and takes nodes of any type. It is not mixed with
        // wired agents: one plain edge to an agent rules it out.
        for (const FlowNode& node : nodes)
            if (node.data.parent_pipeline && *node.data.parent_pipeline == pipeline_id) chain.push_back(&node);
        return chain;
    }
    std::unordered_set<std::string_view> in_chain;
    // The insert fails on an agent seen before, so a chain that runs A, B and back to A gives A,
    // B.
    while (agent != nullptr && in_chain.insert(agent->id).second) {
        chain.push_back(agent);
        agent = next_agent(agent->id);
    }
    return chain;
}

// Reads the number of a child handle: "child-2" and "child-+2" give 2, while "child-", "child--1"
// and "child-2x" give none, as does a number too large for 64 bits.
std::optional<std::uint64_t> child_handle_number(std::string_view handle) {
    constexpr std::string_view kPrefix = "child-";
    if (!handle.starts_with(kPrefix)) return std::nullopt;
    std::string_view digits = handle.substr(kPrefix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return number;
}

std::vector<const FlowNode*> FlowDefinition::ordered_children(std::string_view node_id) const {
    std::vector<std::pair<std::uint64_t, std::string_view>> children;
    for (const FlowEdge& edge : edges) {
        if (edge.source != node_id || !edge.source_handle) continue;
        if (const auto number = child_handle_number(*edge.source_handle)) children.emplace_back(*number, edge.target);
    }
    // Sorted by number and not by text, so "child-10" comes after "child-2". The stable sort keeps
    // edges with equal numbers in document order.
    std::stable_sort(children.begin(), children.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto node_index = first_index_by_id(nodes, [](const FlowNode& n) -> std::string_view { return n.id; });
    std::vector<const FlowNode*> out;
    // Targets that match no node are dropped, and a target wired under two handles appears twice.
    for (const auto& [number, target] : children)
        if (const auto found = node_index.find(target); found != node_index.end()) out.push_back(&nodes[found->second]);
    return out;
}

// Finds direct children only; nodes nested deeper name another parent.
std::vector<const FlowNode*> FlowDefinition::nodes_of_parent(std::string_view parent_id) const {
    std::vector<const FlowNode*> out;
    for (const FlowNode& node : nodes)
        if (node.parent_id && *node.parent_id == parent_id) out.push_back(&node);
    return out;
}

// The first source that gives anything wins, and the three are never merged: a single agent in the
// chain hides numbered children and nodes that merely have this parent id.
std::vector<const FlowNode*> FlowDefinition::members(std::string_view node_id) const {
    auto chain = agent_chain(node_id);
    if (!chain.empty()) return chain;
    auto children = ordered_children(node_id);
    if (!children.empty()) return children;
    return nodes_of_parent(node_id);
}

// Collects the images listed in a node's payload, in order. With "detail" set to "high" and the
// images "a.png" and {"url": "b.png", "detail": "low"}, the result is a.png at high and b.png at
// low. Elements without a usable url are skipped, and a payload of another shape gives an empty
// list.
std::vector<ImageRef> node_images(const FlowNodeData& data) {
    std::vector<ImageRef> images;
    if (!data.payload || !data.payload->is_object()) return images;
    const auto list = data.payload->find("images");
    if (list == data.payload->end() || !list->is_array()) return images;
    const std::optional<std::string> default_detail = usable_detail(*data.payload);
    for (const nlohmann::json& element : *list) {
        if (element.is_string()) {
            if (!element.get_ref<const std::string&>().empty())
                images.push_back(ImageRef{element.get<std::string>(), default_detail});
        } else if (element.is_object()) {
            const auto url = element.find("url");
            if (url == element.end() || !url->is_string() || url->get_ref<const std::string&>().empty()) continue;
            auto detail = usable_detail(element);
            // The image's own detail comes first, then the payload's. An image marked "auto"
            // therefore takes the payload's detail too.
            images.push_back(ImageRef{url->get<std::string>(), detail ? detail : default_detail});
        }
    }
    return images;
}

}  // namespace quorvane::agents
