#pragma once
// Graph records written straight as JSON text, byte for byte as
// nlohmann::json (members in ascending byte order of their names) dumps
// their to_json(), for answers whose tree would cost more than the text.
#include "graph/json_text.hpp"

#include "quorvane/core/graph/graph_data.hpp"

#include <string>
#include <string_view>

namespace quorvane::core::detail {

void append_graph_node(std::string& out, const GraphNode& node);
void append_graph_edge(std::string& out, const GraphEdge& edge);

// Members of one JSON object, each after the one before: the caller names
// them in byte order and the writer puts the braces and commas.
class JsonObjectText {
public:
    explicit JsonObjectText(std::string& out);
    ~JsonObjectText();
    JsonObjectText(const JsonObjectText&) = delete;
    JsonObjectText& operator=(const JsonObjectText&) = delete;

    // Writes `"name":` and leaves the value to the caller.
    std::string& key(std::string_view name);
    void text(std::string_view name, std::string_view value);
    template <typename Integer>
    void integer(std::string_view name, Integer value) {
        append_json_integer(key(name), value);
    }
    template <typename T>
    void optional_text(std::string_view name, const std::optional<T>& value) {
        if (value) text(name, *value);
    }
    template <typename T>
    void optional_integer(std::string_view name, const std::optional<T>& value) {
        if (value) integer(name, *value);
    }

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace quorvane::core::detail
