#pragma once
// The flow composer's managed state: the flow library and its autosave (two
// folders of JSON documents), the stop flags of running flows and each
// flow's conversation memory per project, which carries over from one run of
// the flow in that project to the next.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>

#include "quorvane/agents/agent.hpp"
#include "quorvane/agents/flow_store.hpp"
#include "quorvane/agents/memory.hpp"

namespace quorvane::desktop::composer {

// How a started run is stopped: its flag (checked by the runner between
// steps) and the stop source whose token the run holds, so a model call in
// flight ends too.
struct RunStop {
    agents::StopFlag flag = std::make_shared<std::atomic<bool>>(false);
    std::stop_source source;
    void request() const {
        flag->store(true, std::memory_order_seq_cst);
        std::stop_source(source).request_stop();
    }
};

// Run id -> how to stop it. Shared, so a run's own task can take its entry
// out when the run ends. `live` counts the runs that have not sent their
// closing message yet (a stopped run leaves `flags` at once, `live` only when
// it has ended); `ended` is notified as it drops.
struct RunTable {
    std::mutex mutex;
    std::map<std::string, RunStop> flags;
    std::size_t live = 0;
    std::condition_variable ended;
};

// (project folder, flow id) -> the histories its runs share. The flow
// library is the user's, not a project's: one flow run in two projects keeps
// two conversations, so neither project's files reach the other's model.
struct ConversationTable {
    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, std::shared_ptr<agents::MemoryRegistry>> by_flow;
};

// How long closing waits for the stopped flows to end (a stopped command ends
// within about 50 ms, a model call in flight as fast).
inline constexpr std::chrono::milliseconds kRunStopWait{3000};

struct ComposerState {
    // `data_dir` is the user's data folder (~/.quorvane); nothing is created.
    explicit ComposerState(const std::filesystem::path& data_dir);

    agents::FlowStore flows;     // <data>/flows
    agents::FlowStore autosave;  // <data>/flows/.autosave, the one document "canvas"
    std::shared_ptr<RunTable> runs = std::make_shared<RunTable>();
    ConversationTable conversations;

    // The flow's conversation table in the project (its folder as the run
    // names it; empty: no project), made empty on first use.
    std::shared_ptr<agents::MemoryRegistry> conversations_for(const std::string& project, const std::string& flow_id);
    // Forgets the flow's conversations in every project.
    void forget_conversations(const std::string& flow_id);
    // The program is closing: stops every running flow and waits (at most
    // `wait`) until each has ended, so the programs its tools started end
    // with it instead of outliving the window.
    void stop_all_runs(std::chrono::milliseconds wait = kRunStopWait);
};

}  // namespace quorvane::desktop::composer
