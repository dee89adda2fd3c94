#pragma once
// Scripted doors for quorvane_tool_run --doors FILE: the five door libraries
// answered from a JSON file, so a test can drive the door-based tools from
// outside. FILE is an object keyed "<door>.<operation>" (doors conversations,
// scripts, stats, studio, project_api) whose values are lists of outcomes,
// {"ok": <value>} ({"ok": null}: an answer of nothing) or {"err": "<sentence>"},
// used in turn within one run (each run starts at the first), the last one
// repeating. An operation without an entry fails
// with "no scripted answer for <door>.<operation>". Every call is appended to
// FILE.calls as one line {"args":[…],"door":"…","op":"…"}: the workspace
// root first where the operation takes one, then its other arguments.
#include <quorvane/agent_tools/executor/doors.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane::tool_run {

class DoorScriptFile {
public:
    // Reads and checks FILE; the error's message is a sentence for the command line.
    static Result<std::shared_ptr<DoorScriptFile>> load(const std::filesystem::path& file);

    // Records the call, then answers the next outcome of "<door>.<op>".
    agent_tools::DoorAnswer call(std::string_view door, std::string_view op, nlohmann::json args);

private:
    struct Entry {
        std::vector<agent_tools::DoorAnswer> outcomes;
        std::size_t used = 0;
    };
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
    std::filesystem::path calls_file_;
};

struct ScriptedDoors {
    std::shared_ptr<agent_tools::ConversationsDoor> conversations;
    std::shared_ptr<agent_tools::StatsDoor> stats;
    std::shared_ptr<agent_tools::StudioDoor> studio;
    std::shared_ptr<agent_tools::ScriptsDoor> scripts;
    std::shared_ptr<agent_tools::ProjectApiDoor> project_api;
};

ScriptedDoors make_scripted_doors(std::shared_ptr<DoorScriptFile> script);

}  // namespace quorvane::tool_run
