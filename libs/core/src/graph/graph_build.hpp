#pragma once
// Starting a graph edge from its two ends and its kind, every optional
// member absent.
#include "quorvane/core/graph/graph_data.hpp"

#include <optional>
#include <string>
#include <utility>

namespace quorvane::core::detail {

inline GraphEdge graph_edge(std::string source, std::optional<std::string> target, std::string kind) {
    GraphEdge edge;
    edge.source = std::move(source);
    edge.target = std::move(target);
    edge.kind = std::move(kind);
    return edge;
}

}  // namespace quorvane::core::detail
