/*
 * Picks an unused answer under a lock, then acts it out with the lock released: the hook, a throw
 * or a wait for the stop, then reasoning, content, and finally an error or the tool calls and the
 * closing event. A test lists its answers, hands the provider to the code under test and reads the
 * requests back afterwards. Streaming is const, so the request log and the used marks are mutable.
 */
#pragma once
// An in-process model provider for the runtime's tests: each streamed call
// takes the next scripted answer (chosen by a text its request must hold)
// and sends it as stream events; every request is kept.
#include <condition_variable>
#include <functional>
#include <stdexcept>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/llm_core/provider.hpp"

namespace qv_agents_test {

namespace llm = quorvane::llm_core;

struct Answer {
    // The first unused match in list order wins, so an empty text placed early takes requests
    // meant for later, more specific answers.
    std::string match{};  // a text of the request's messages; empty matches any
    std::vector<std::string> pieces{};
    std::vector<std::string> reasoning{};
    std::vector<llm::stream_event::ToolCallReady> calls{};
    std::optional<std::string> error_event{};  // sent after the pieces
    std::optional<quorvane::Error> failure{};  // the call's result
    std::function<void()> before{};            // runs before anything is sent
    bool throws = false;
    bool hold_until_stopped = false;  // answers only once the call is stopped
};

class ScriptedProvider final : public llm::LlmProvider {
public:
    explicit ScriptedProvider(std::vector<Answer> answers, std::string name = "fake")
        : answers_(std::move(answers)), name_(std::move(name)) {}

    std::string name() const override { return name_; }
    // Fails every time, so the code under test has to stream.
    quorvane::Result<llm::LlmResponse> complete(const llm::LlmRequest&, std::stop_token) const override {
        return quorvane::fail(llm::other_error("not scripted"));
    }
    quorvane::Status stream(const llm::LlmRequest& request, llm::EventSender sink,
                            std::stop_token stop) const override {
        Answer answer;
        {
            std::lock_guard lock(mu_);
            // Recorded before the search, so a request that finds no answer is kept too.
            requests_.push_back(request);
            const std::string text = messages_text(request);
            bool found = false;
            for (std::size_t i = 0; i < answers_.size(); ++i) {
                if (!used_[i] && text.find(answers_[i].match) != std::string::npos) {
                    used_[i] = true;
                    answer = answers_[i];
                    found = true;
                    break;
                }
            }
            if (!found) return quorvane::fail(llm::other_error("no scripted answer"));
        }
        // Runs after the lock is released, so the hook may itself call requests() without
        // deadlock.
        if (answer.before) answer.before();
        if (answer.throws) throw std::runtime_error("provider blew up");
        if (answer.hold_until_stopped) {
            std::mutex wait_mu;
            std::condition_variable_any cv;
            std::unique_lock lock(wait_mu);
            // The predicate is never true, so only a stop request ends the wait; the check below
            // then turns it into the "stopped" failure.
            cv.wait(lock, stop, [] { return false; });
        }
        if (stop.stop_requested()) return quorvane::fail(llm::other_error("stopped"));
        for (const auto& piece : answer.reasoning)
            sink.send(llm::stream_event::Delta{piece, llm::DeltaKind::Reasoning});
        for (const auto& piece : answer.pieces) sink.send(llm::stream_event::Delta{piece, llm::DeltaKind::Content});
        // Sends an event and fails the call, whereas a plain failure returns without an event.
        // Pieces are already out in both cases, and tool calls are not sent.
        if (answer.error_event) {
            sink.send(llm::stream_event::Failed{*answer.error_event});
            return quorvane::fail(llm::other_error(*answer.error_event));
        }
        if (answer.failure) return quorvane::fail(*answer.failure);
        for (const auto& call : answer.calls) sink.send(call);
        sink.send(llm::stream_event::Done{std::nullopt, request.model});
        return {};
    }

    std::vector<llm::LlmRequest> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }

private:
    static std::string messages_text(const llm::LlmRequest& request) {
        std::string out;
        // The dump is JSON text, so quotes and line breaks inside a message appear escaped, and a
        // match must be written that way.
        for (const auto& message : request.messages) out += message.content.dump() + "\n";
        return out;
    }

    mutable std::mutex mu_;
    std::vector<Answer> answers_;
    mutable std::vector<bool> used_ = std::vector<bool>(64, false);
    mutable std::vector<llm::LlmRequest> requests_;
    std::string name_;
};

inline llm::stream_event::ToolCallReady call(std::optional<std::string> id, std::string name, std::string args = "{}") {
    return {std::move(id), std::move(name), std::move(args)};
}

}  // namespace qv_agents_test
