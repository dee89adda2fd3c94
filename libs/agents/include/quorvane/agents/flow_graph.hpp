#pragma once
// The read-only queries on a flow document that decide what runs and in which
// order (declared on FlowDefinition), plus the images of an image_input node.
// None of them fails: dangling edge ends, unknown parents and cycles exclude
// a node, skip an edge, end a chain or leave nodes in document order.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "quorvane/agents/flow_document.hpp"
#include "quorvane/agents/payload.hpp"

namespace quorvane::agents {

// The number of a child handle: "child-" followed by an optional "+" and one
// or more decimal digits that fit 64 bits; anything else is no child handle.
std::optional<std::uint64_t> child_handle_number(std::string_view handle);

// The images listed in an image_input node's payload ("images": strings or
// {"url", "detail"} objects; "detail" at either level, "auto" meaning none).
std::vector<ImageRef> node_images(const FlowNodeData& data);

}  // namespace quorvane::agents
