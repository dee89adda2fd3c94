#pragma once
// Conversation memory: a message history that several agents of one flow run
// may share (agents built for the same node id share one through the run's
// memory registry), with the agent's prompt kept beside it.
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "quorvane/agents/callbacks.hpp"
#include "quorvane/llm_core/message.hpp"

namespace quorvane::agents {

using llm_core::Message;

// A list of messages behind a read-write lock, held only to copy or render.
class MessageHistory {
public:
    std::vector<Message> snapshot() const;
    std::size_t size() const;
    void clear();
    // Appends the messages as one group (no other append falls in between).
    void append(std::vector<Message> messages);

private:
    friend class ConversationMemory;
    mutable std::shared_mutex mu_;
    std::vector<Message> messages_;
};

using HistoryHandle = std::shared_ptr<MessageHistory>;

class ConversationMemory {
public:
    ConversationMemory(std::string prompt, HistoryHandle history)
        : prompt_(std::move(prompt)), history_(std::move(history)) {}

    // The replacement prompt when one is set, else the prompt copied from the agent.
    std::string summary() const;
    void set_replacement_prompt(std::string text);
    // Removes every stored message; the prompts stay.
    void clear();

    // A system message with the current prompt (when not empty), the stored
    // messages, then `user`.
    std::vector<Message> context_messages(const Message& user) const;
    // Stores the messages of `conversation` beyond those already held (the
    // conversation's leading system message is never stored).
    void append_new(const std::vector<Message>& conversation);

    // MemoryUpdated: the whole history rendered, and its length.
    void emit_updated(const std::string& node_id, const CallbackManager& callbacks) const;

    const HistoryHandle& history() const { return history_; }

private:
    mutable std::mutex prompt_mu_;
    std::string prompt_;
    std::optional<std::string> replacement_;
    HistoryHandle history_;
};

// "**role**: text", the text cut to at most 120 bytes on a character boundary
// (then "..."); content that is not a string as compact JSON.
std::string render_memory_message(const Message& message);

// One history per node id within a flow run.
class MemoryRegistry {
public:
    HistoryHandle history_for(const std::string& node_id);

private:
    std::mutex mu_;
    std::map<std::string, HistoryHandle, std::less<>> histories_;
};

}  // namespace quorvane::agents
