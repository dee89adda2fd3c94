// quorvane_flowdoc: reads flow documents and drives the flow helpers from
// outside, one JSON line per call.
//
//   quorvane_flowdoc check FILE|-
//   quorvane_flowdoc order FILE|- [--members ID | --images ID]
//   quorvane_flowdoc palette
//   quorvane_flowdoc template TEXT [--vars JSON]
//   quorvane_flowdoc payload JSON
//
// A document that cannot be read exits 1 with "flow definition is invalid: "
// and the reader's sentence as the last line of standard error; other refused
// input exits 1 likewise; a usage error exits 2.
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/agents/agent_config.hpp"
#include "quorvane/agents/flow_document.hpp"
#include "quorvane/agents/flow_graph.hpp"
#include "quorvane/agents/palette.hpp"
#include "quorvane/agents/payload.hpp"
#include "quorvane/agents/step_template.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "records_json.hpp"

namespace {

namespace agents = quorvane::agents;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using Args = std::vector<std::string_view>;

constexpr std::string_view kUsage =
    "usage: quorvane_flowdoc check FILE|-\n"
    "       quorvane_flowdoc order FILE|- [--members ID | --images ID]\n"
    "       quorvane_flowdoc palette\n"
    "       quorvane_flowdoc template TEXT [--vars JSON]\n"
    "       quorvane_flowdoc payload JSON";

// Kept apart from the 1 that refuse() returns, so a script can tell a wrong command line from
// refused input.
constexpr int kUsageError = 2;

int usage() {
    std::cerr << kUsage << '\n';
    return kUsageError;
}

// Writes only to standard error, so refused input leaves standard output empty.
int refuse(const std::string& message) {
    std::cerr << message << '\n';
    return 1;
}

// Works for both JSON types: OJson keeps keys as inserted, while Json sorts them by name. Always
// returns 0, so a command can end with return print(...).
template <typename J>
int print(const J& value) {
    // The replace handler swaps invalid UTF-8 for U+FFFD; the default one would throw. Line breaks
    // inside strings are escaped, so the output stays on one line.
    std::cout << value.dump(-1, ' ', false, J::error_handler_t::replace) << '\n';
    return 0;
}

quorvane::Result<std::string> read_input(std::string_view file) {
    if (file != "-") return quorvane::base::read_file(std::string(file));
    // istreambuf_iterator copies the raw characters, whitespace included. The extra parentheses
    // keep this from being parsed as a function declaration.
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (std::cin.bad()) return quorvane::fail(quorvane::Error::Kind::Io, "cannot read standard input");
    return text;
}

// The document named by FILE, or the refusal to print.
quorvane::Result<agents::FlowDefinition> load_flow(std::string_view file) {
    // The two steps carry different contexts, so a missing file isn't reported as an invalid flow.
    auto text = QV_TRY_CTX(read_input(file), "cannot read " + std::string(file));
    return QV_TRY_CTX(agents::read_flow_definition_text(text), "flow definition is invalid");
}

// The pointers are borrowed and not checked for null; the nodes they point to must still exist.
// The order of the list is kept.
Json ids(const std::vector<const agents::FlowNode*>& nodes) {
    Json out = Json::array();
    for (const agents::FlowNode* node : nodes) out.push_back(node->id);
    return out;
}

// Prints the settings derived from each agent node next to the flow as it was read, so the two can
// be compared.
int check(const Args& args) {
    if (args.size() != 1) return usage();
    auto flow = load_flow(args[0]);
    if (!flow) return refuse(flow.error().message);
    OJson configs = OJson::array();
    for (const auto& node : flow->nodes) {
        // Other node types, and agent nodes without settings, are skipped. The list can be shorter
        // than the node list, and is [] for a flow with no configured agents.
        if (node.type != agents::FlowNodeType::Agent || !node.data.agent_config) continue;
        configs.push_back(flowdoc::agent_config_record(agents::AgentConfig::from_flow_config(
            node.id, node.data.name, node.data.description, *node.data.agent_config)));
    }
    return print(OJson{{"agent_configs", std::move(configs)}, {"flow", flowdoc::flow_record(*flow)}});
}

// Takes a file alone, or a file with one switch and its id; two arguments are refused because the
// switch would lack its id.
int order(const Args& args) {
    if (args.size() != 1 && args.size() != 3) return usage();
    if (args.size() == 3 && args[1] != "--members" && args[1] != "--images") return usage();
    auto flow = load_flow(args[0]);
    if (!flow) return refuse(flow.error().message);
    if (args.size() == 1)
        return print(
            Json{{"execution_order", ids(flow->execution_order())}, {"has_wired_trigger", flow->has_wired_trigger()}});
    const std::string_view id = args[2];
    // The id goes straight to the graph helpers with no lookup first, unlike --images below, which
    // refuses an unknown id.
    if (args[1] == "--members")
        return print(Json{{"agent_chain", ids(flow->agent_chain(id))},
                          {"members", ids(flow->members(id))},
                          {"ordered_children", ids(flow->ordered_children(id))},
                          {"parent_nodes", ids(flow->nodes_of_parent(id))}});
    const agents::FlowNode* node = flow->find_node(id);
    // Going through Json puts the id in quotes and escapes it, so a"b is shown as "a\"b".
    if (node == nullptr) return refuse("no node with id " + Json(std::string(id)).dump());
    Json images = Json::array();
    for (const auto& image : agents::node_images(node->data)) images.push_back(agents::to_json(image));
    return print(images);
}

int palette(const Args& args) {
    if (!args.empty()) return usage();
    return print(agents::palette_to_json(agents::flow_component_catalog()));
}

// Resolves TEXT against payloads read from --vars. Nothing is printed on standard output until all
// variables have been read.
int resolve_template(const Args& args) {
    if (args.size() != 1 && args.size() != 3) return usage();
    if (args.size() == 3 && args[1] != "--vars") return usage();
    // Stays empty without --vars, and the template is still resolved.
    agents::FlowVariables variables;
    if (args.size() == 3) {
        auto parsed = quorvane::base::parse_json(args[2]);
        if (!parsed) return refuse("variables are invalid: " + parsed.error().message);
        if (!parsed->is_object()) return refuse("variables are invalid: expected an object of key to payload");
        // Stops at the first payload that can't be read and names its key in the message.
        for (auto it = parsed->begin(); it != parsed->end(); ++it) {
            auto payload = agents::read_agent_payload(*it);
            if (!payload) return refuse("variables are invalid: " + it.key() + ": " + payload.error().message);
            variables.emplace(it.key(), std::move(*payload));
        }
    }
    // The result is printed as a JSON string, so a text of several lines still takes one line of
    // output.
    return print(Json(agents::resolve_step_template(args[0], variables)));
}

// Shows one payload in several views: the record as read back, its plain text with a flag for text
// taken from tool results, and the user message built from its text and images.
int payload(const Args& args) {
    if (args.size() != 1) return usage();
    auto parsed = quorvane::base::parse_json(args[0]);
    // Bad JSON and a well-formed value that isn't a payload share the same prefix; only the rest
    // of the sentence differs.
    if (!parsed) return refuse("payload is invalid: " + parsed.error().message);
    auto read = agents::read_agent_payload(*parsed);
    if (!read) return refuse("payload is invalid: " + read.error().message);
    const auto text = agents::payload_text(*read);
    return print(Json{{"from_tool_results", text.from_tool_results},
                      {"payload", agents::to_json(*read)},
                      {"text", text.text},
                      {"user_message", agents::payload_to_user_message(read->text, read->images)}});
}

}  // namespace

int main(int argc, char** argv) {
    // These are views into argv, which lasts as long as the process, so no command needs to copy
    // its arguments.
    const Args all(argv + 1, argv + argc);
    if (all.empty()) return usage();
    const Args rest(all.begin() + 1, all.end());
    const std::string_view command = all[0];
    if (command == "check") return check(rest);
    if (command == "order") return order(rest);
    if (command == "palette") return palette(rest);
    if (command == "template") return resolve_template(rest);
    if (command == "payload") return payload(rest);
    return usage();
}
