/*
 * Translates between fixed tool ids and tool names, in both directions, and rewrites the ids
 * stored in a flow into names. One constant table serves both lookups, which scan it from the top
 * and compare exactly. flow_tool_ids_to_names walks the nodes of a flow, gets a node's tool list
 * from flow_node_tools and replaces, in place, the entries canonical_tool_name knows. Parts of a
 * flow without the expected shape are passed over without an error.
 */
#include <quorvane/agent_tools/executor/tool_ids.hpp>

#include <array>
#include <utility>

namespace quorvane::agent_tools {
namespace {

// Ids and names both occur once, so the two lookups undo each other; a repeated one would hide its
// later row, as the first match wins. The size is written out and must change with the rows: too
// many rows do not compile, too few leave pairs of empty views at the end. Flows hold these ids,
// so changing one leaves flows that use it with an id that no longer turns into a name.
constexpr std::array<std::pair<std::string_view, std::string_view>, 68> kToolIds = {{
    {"060e3eab-0580-4c85-bb6b-338848f57245", "read_file"},
    {"78e7a625-0188-4e5f-84b2-36b6edcc8c40", "read_files"},
    {"834076b8-ca8e-431c-8020-7063d9906547", "create_file"},
    {"a7eb34b0-e5ed-44fe-ab83-2c626cc4282e", "create_files"},
    {"d870afc1-acd1-4622-9875-e1154a2106d0", "create_dirs"},
    {"b79758aa-f297-4494-99fb-05e75f253c26", "edit_file"},
    {"7661fcf9-2ef4-46aa-b8d0-da3163f114ed", "delete"},
    {"ae80a761-7125-4dc2-893c-6fe58960930b", "copy_path"},
    {"968a30f6-7b01-4b75-a275-adfe57a666e3", "move_path"},
    {"38f9eb19-0e31-45af-9db7-652d9804ec2c", "search_files"},
    {"4453de12-109f-43af-ae62-47d8f1e7da19", "list_dir"},
    {"2c8da471-57fb-45ea-b81b-a4923eaaa9b4", "code_search"},
    {"92cdb573-8563-4535-b4f8-8eee584b4edb", "code_grep"},
    {"188ab919-af8c-46aa-ac56-9f1defe0cd93", "symbols"},
    {"268325ad-9935-441a-83d5-7a0f2f7327bd", "references"},
    {"4d2aaa19-e1de-4ce7-98ca-62bfc02b7525", "check_errors"},
    {"95d7cb55-af18-4a33-830f-04aec4d0ec99", "run_command"},
    {"55103e8d-50c3-4e63-b079-e8f12df5a517", "recall_memory"},
    {"03000219-60a2-4d5c-8888-dedf675bd64d", "carve_memory"},
    {"6c1f9d34-8a07-4b52-9e61-2d5b7c0a48f3", "search_conversations"},
    {"6d224870-1ef1-441d-ae36-8dc331b31534", "pin_standing_order"},
    {"e0636079-38d0-453a-91bf-26c7d607b86e", "unpin_standing_order"},
    {"6172d525-1ad3-4bce-a8fa-0bdc84e8407a", "write_whiteboard"},
    {"8aa72456-d8a7-484b-bdc9-623013940952", "read_conversation_message"},
    {"d041f6a3-f6e2-4296-b267-69e03c8a4e05", "git_read"},
    {"2466252c-2b39-40d0-92b1-d332200bd542", "channel_post"},
    {"a457407d-4d6f-4406-b2f4-c28c819d7070", "channel_read"},
    {"67876777-a1fc-4011-8799-4fc3428589a4", "list_tasks"},
    {"83d3345c-d44a-49ca-965b-81c185c53c34", "get_task"},
    {"283aea46-c678-4ed1-8a0e-66af9b2ac720", "read_task_run"},
    {"5bb4c43e-423b-4642-bc72-7a836c4a9fb6", "propose_task"},
    {"bde33af4-36e5-4c4d-9854-0a86c0b206d1", "propose_task_change"},
    {"9e2c7b1d-5f4a-4e8b-a3d6-0c1f2e7b9a44", "set_result"},
    {"4b8d1f6e-2c3a-4d7e-9f10-6a5b4c3d2e1f", "speak"},
    {"fff2687e-5097-4aa5-94fb-61a383862004", "open_in_media_editor"},
    {"6c7dfe96-8f6d-4843-beb4-de7a6165943a", "switch_studio"},
    {"a2bfbba5-9b40-4e7c-98a6-0c7558ff846a", "list_scripts"},
    {"decf8067-942c-4132-ba37-ed0e90e95f00", "read_script_output"},
    {"40e2b054-ea13-4478-bf8c-86e964ba527d", "run_script"},
    {"da348b9a-8162-4b5a-8564-724dbeefc803", "stop_script"},
    {"bb5b4bf4-18f6-4908-96fa-df69faea4a1c", "restart_script"},
    {"9c5bbea0-0448-4faf-b10c-d8a439a2514f", "save_script"},
    {"f3a66746-6ea8-4112-a0b6-71c769ad79ef", "list_saved_scripts"},
    {"e34a731f-6e17-4632-a783-ca32bf8cd18a", "run_saved_script"},
    {"2fc33b32-edff-41fc-b2c8-6fecf2bf5d2a", "api_status"},
    {"983a2efc-a0b5-4d26-9ba2-b7022e8c9bd9", "api_turn_on"},
    {"64c09e73-4fc3-4894-9644-d7d3474fc7bf", "api_apply"},
    {"e0edb171-5622-49e2-82d6-21af8d31587a", "api_query"},
    {"396ea427-5279-4686-9ca6-953e23e24b94", "api_add_records"},
    {"aa5cb37d-eeed-4b6a-b717-11d163e9fd3e", "api_requests"},
    {"3a344410-674b-4c6d-bf5c-07bdfa782767", "api_turn_off"},
    {"b8b67d35-6f38-431f-afe7-794cd6c4b390", "api_define_collection"},
    {"ce041a1f-f7c0-460e-a8c8-fff0e73c72fc", "api_remove_collection"},
    {"de2eeaca-0a24-42e1-8789-12678e221c94", "api_update_records"},
    {"1cd07897-3b00-4a84-9400-bbfdcecabfae", "api_delete_records"},
    {"08b63fa8-a845-4d54-9244-918e1b6c474e", "api_events"},
    {"6e91f5e6-2b69-4ed1-b378-47d9311c1c79", "api_endpoints"},
    {"796e46bc-6cbe-48e6-8b29-7a5508d3b21f", "api_call"},
    {"900f8c19-211f-4955-8c0e-614a13110a22", "api_set_secret"},
    {"c55be4f1-1e93-4fa8-80eb-45b629b1b7f7", "api_set_sign_in"},
    {"c62a3d06-c379-4fd8-9e3b-28a3236e7c84", "api_users"},
    {"71934054-e4b2-4464-a9e1-dfff4366bccd", "api_set_user"},
    {"f9675cce-1cfb-4c17-b9f5-af0ff127af80", "open_in_3d_editor"},
    {"84a13221-b37d-44fe-bc72-634363f85d9a", "texture_from_pictures"},
    {"3404c059-703b-4b7d-8c52-ebf83f328c4b", "stats_overview"},
    {"f4243c40-9abd-423d-9ccf-b94f5439e08d", "stats_query"},
    {"3ebb9d6e-c347-4de5-af84-4000ea15fa10", "list_sessions"},
    {"7c8922ac-c6e8-4e9c-9f9b-6200aef04ab0", "session_detail"},
}};

}  // namespace

// An id in upper-case hex or with spaces around it finds nothing. Neither does a tool name, so a
// caller that may hold either must keep its own text when the result is empty.
std::optional<std::string> canonical_tool_name(std::string_view identifier) {
    for (const auto& [id, name] : kToolIds)
        if (id == identifier) return std::string(name);
    return std::nullopt;
}

// Compares the second half of each pair: "git_read" gives the id from its row, and an unknown name
// gives nothing.
std::optional<std::string> tool_id_for_name(std::string_view name) {
    for (const auto& [id, tool] : kToolIds)
        if (tool == name) return std::string(id);
    return std::nullopt;
}

// Follows data, agentConfig and tools, checking the type at each step, so {"data": {"agentConfig":
// {"tools": ["read_file"]}}} gives the inner array and a node that lacks a step gives null. The
// pointer leads into `node`: changes made through it change the node, and it must not outlive it.
nlohmann::json* flow_node_tools(nlohmann::json& node) {
    if (!node.is_object()) return nullptr;
    auto data = node.find("data");
    if (data == node.end() || !data->is_object()) return nullptr;
    auto config = data->find("agentConfig");
    if (config == data->end() || !config->is_object()) return nullptr;
    auto tools = config->find("tools");
    return tools != config->end() && tools->is_array() ? &*tools : nullptr;
}

// A second run changes nothing, because the names it writes are not ids in the table.
void flow_tool_ids_to_names(nlohmann::json& flow) {
    if (!flow.is_object()) return;
    auto nodes = flow.find("nodes");
    if (nodes == flow.end() || !nodes->is_array()) return;
    // Nodes and entries are taken by reference, as a copy would lose the change.
    for (nlohmann::json& node : *nodes) {
        nlohmann::json* tools = flow_node_tools(node);
        if (tools == nullptr) continue;
        for (nlohmann::json& entry : *tools) {
            // An entry is either the id itself or an object with a string "id". `id` points at
            // that string in both cases, so one assignment serves both, and an object keeps its
            // other members. Entries of another shape leave it null and are skipped.
            nlohmann::json* id = entry.is_string() ? &entry : nullptr;
            if (entry.is_object())
                if (auto it = entry.find("id"); it != entry.end() && it->is_string()) id = &*it;
            if (id == nullptr) continue;
            // An unknown id, or a name already in place, stays as it is.
            if (auto name = canonical_tool_name(id->get<std::string>())) *id = *name;
        }
    }
}

}  // namespace quorvane::agent_tools
