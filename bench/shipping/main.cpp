// The shipper's per-event work on one thread: coalescing streamed deltas and
// redacting every envelope, over a recorded-like mix of 100,000 events
// (mostly model deltas, tool calls with arguments and results, some output
// that carries credentials). Prints events per second; the goal is at least
// 20,000 on one core.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/vizede/shipper/coalescer.hpp"
#include "quorvane/vizede/shipper/redactor.hpp"

using nlohmann::json;

namespace {

// Each round adds 12 deltas, a tool start, a tool result and a message, 15 events, and every 25th
// round one more. For 100,000 events that is 6,649 rounds, with about 80% deltas.
std::vector<json> recorded_events(int count) {
    std::vector<json> events;
    events.reserve(count);
    const std::string words = "The function reads the configuration file and returns the parsed settings. ";
    for (int i = 0; events.size() < static_cast<std::size_t>(count); ++i) {
        // Neighbouring rounds belong to different runs and nodes. As 40 and 3 share no factor, a
        // run and node pair returns only after 120 rounds.
        const std::string run = "run-" + std::to_string(i % 40);
        const std::string node = "node-" + std::to_string(i % 3);
        auto base = [&](const char* type) {
            return json{{"type", type}, {"run_id", run}, {"task_id", "t1"}, {"node_id", node}};
        };
        for (int d = 0; d < 12; ++d) {
            json delta = base("LlmDelta");
            // Slices are 6 characters long and start 5 apart, so neighbours share one character.
            // The last starts at 55 of the 75 characters; a sentence shorter than 55 would make
            // substr throw.
            delta["content"] = words.substr(static_cast<std::size_t>(d * 5), 6);
            events.push_back(std::move(delta));
        }
        json started = base("tool_started");
        started["tool_id"] = "call-" + std::to_string(i);
        // The same i % 50 test picks the result below, so the printenv call and the output with a
        // credential stay in one round.
        started["input"] = {{"command", i % 50 == 0 ? "printenv" : "ls -la src"}, {"timeout", 30}};
        started["input_preview"] = started["input"].dump();
        events.push_back(std::move(started));
        json finished = base("tool_finished");
        finished["tool_id"] = "call-" + std::to_string(i);
        finished["result_preview"] = i % 50 == 0 ? "HOME=/root\nDEPLOY_TOKEN=Zq9xLm2Pw7Rt" + std::to_string(i)
                                                 : "total 24\ndrwxr-xr-x 2 root root 4096 main.cpp\n" + words;
        events.push_back(std::move(finished));
        json message = base("AgentMessage");
        message["text"] =
            i % 7 == 0 ? "export API_KEY=sk-abcdefghijklmnop" + std::to_string(i) + " then run" : words + words;
        events.push_back(std::move(message));
        // Since 25 and 40 share the factor 5, only eight runs ever finish: run-4, run-9 and so on
        // up to run-39. Their ids come back in later rounds, so events also follow a finish.
        if (i % 25 == 24) events.push_back(json{{"type", "run_finished"}, {"run_id", run}, {"task_id", "t1"}});
    }
    // Cuts the surplus of the last round: a count of 100 takes seven rounds, 105 events, and drops
    // 5. The loop guarantees at least `count`, so this never pads with nulls.
    events.resize(count);
    return events;
}

}  // namespace

int main() {
    const auto events = recorded_events(100'000);
    // One coalescer and one redactor serve the whole stream, so whatever state they keep carries
    // over from event to event.
    quorvane::vizede::Coalescer coalescer;
    quorvane::vizede::Redactor redactor;
    std::size_t shipped = 0;
    const auto start = std::chrono::steady_clock::now();
    for (const auto& event : events) {
        // One event may yield any number of envelopes. They are taken by non-const reference
        // because the redactor works on the envelope in place.
        for (auto& envelope : coalescer.push(event)) {
            redactor.redact_event(envelope);
            ++shipped;
        }
    }
    // The rate printed below divides the events put in, not the envelopes shipped, by this time.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("events in: %zu, envelopes shipped: %zu, %.3f s, %.0f events/s (goal: at least 20000)\n", events.size(),
                shipped, seconds, static_cast<double>(events.size()) / seconds);
    return 0;
}
