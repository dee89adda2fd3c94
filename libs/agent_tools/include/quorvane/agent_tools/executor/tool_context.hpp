#pragma once
// The context of one tool call: the folder the tools work in and who the
// call is for. Built per request (or per agent step), lent to each tool for
// the length of its `execute`, then dropped.
#include <quorvane/base/group_stamp.hpp>
#include <quorvane/core/bus.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace quorvane::agent_tools {

using GroupRecorder = std::function<void(const base::GroupStamp&)>;

class ToolContext {
public:
    static constexpr std::uint64_t kDefaultMaxFileBytes = 10 * 1024 * 1024;
    static constexpr std::uint64_t kDefaultMaxResults = 500;

    // A context for `workspace_root` with the defaults below and the no-op
    // event sink.
    explicit ToolContext(std::filesystem::path workspace_root);

    // The folder every tool works in; agent paths are resolved against it.
    std::filesystem::path workspace_root;
    // A second folder under which paths are accepted as well.
    std::optional<std::filesystem::path> extra_root;
    std::optional<std::string> conversation_id;
    std::optional<std::string> agent_id;
    std::optional<std::string> task_id;
    std::optional<std::string> shared_channel;
    // The embedding program's event sink; by default one that drops every event.
    std::shared_ptr<core::EventSink> host;
    // The largest file a reading tool reads.
    std::uint64_t max_file_bytes = kDefaultMaxFileBytes;
    // The most entries a listing tool returns, whatever the caller asks.
    std::uint64_t max_results = kDefaultMaxResults;
    // Whether directory walks follow symbolic links.
    bool follow_links = false;
    // The root is where the project really lies (a project is opened at its
    // real path): a link found in its place since was put there and leads
    // elsewhere, and the writing tools write nothing through it. Off for a
    // folder taken as it was named (a task's working folder may be a link).
    bool root_is_real_path = false;
    // The conversation has no agent (the memory tools then refuse).
    bool agentless = false;
    // Raised when the run the calls belong to is stopped: a program a tool
    // started ends with its whole process group.
    std::stop_token stop;
    // Told of the process group of each program a tool starts, as it starts:
    // a host that may die without ending them keeps the stamps, so that its
    // next start ends what is left of those groups.
    GroupRecorder on_group;

    // Each builder changes the context and returns it. The identifier is
    // trimmed; an absent, empty or all-blank one leaves the field empty.
    ToolContext& with_conversation(std::optional<std::string> id);
    ToolContext& with_agent(std::optional<std::string> id);
    ToolContext& with_host(std::shared_ptr<core::EventSink> sink);
};

// The shared sink that drops every event (one per process).
std::shared_ptr<core::EventSink> no_op_event_sink();

}  // namespace quorvane::agent_tools
