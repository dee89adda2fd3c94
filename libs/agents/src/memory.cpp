/*
 * Keeps the message history of agents and the prompt that goes in front of it, and turns both into
 * the message list for a model call. A turn starts with context_messages, which copies prompt,
 * history and the new user message; append_new later stores what the conversation gained.
 * Histories can be shared through handles, so they have a reader-writer lock of their own, apart
 * from the mutex on the prompt.
 */
#include "quorvane/agents/memory.hpp"

#include "quorvane/base/text.hpp"

namespace quorvane::agents {

std::vector<Message> MessageHistory::snapshot() const {
    std::shared_lock lock(mu_);
    return messages_;
}

std::size_t MessageHistory::size() const {
    std::shared_lock lock(mu_);
    return messages_.size();
}

void MessageHistory::clear() {
    std::unique_lock lock(mu_);
    messages_.clear();
}

void MessageHistory::append(std::vector<Message> messages) {
    std::unique_lock lock(mu_);
    for (auto& message : messages) messages_.push_back(std::move(message));
}

std::string ConversationMemory::summary() const {
    std::lock_guard lock(prompt_mu_);
    // A replacement wins as soon as one is set, even an empty one, which then means no system
    // message at all.
    return replacement_ ? *replacement_ : prompt_;
}

void ConversationMemory::set_replacement_prompt(std::string text) {
    std::lock_guard lock(prompt_mu_);
    replacement_ = std::move(text);
}

// Only the messages go; the prompt and its replacement stay in force.
void ConversationMemory::clear() { history_->clear(); }

std::vector<Message> ConversationMemory::context_messages(const Message& user) const {
    std::vector<Message> out;
    // summary() takes and releases the prompt mutex before the history lock is taken, so the two
    // are not held together.
    if (std::string prompt = summary(); !prompt.empty()) out.push_back(Message::system(std::move(prompt)));
    {
        std::shared_lock lock(history_->mu_);
        out.insert(out.end(), history_->messages_.begin(), history_->messages_.end());
    }
    out.push_back(user);
    return out;
}

void ConversationMemory::append_new(const std::vector<Message>& conversation) {
    const bool has_prompt = !summary().empty();
    std::unique_lock lock(history_->mu_);
    // The conversation must begin as context_messages built it: system message if any, then the
    // stored history. With a prompt and 4 stored messages, skip is 5, so a conversation of 7 adds
    // the messages at 5 and 6. A history or prompt that changed in between would shift this
    // boundary.
    const std::size_t skip = history_->messages_.size() + (has_prompt ? 1 : 0);
    for (std::size_t i = skip; i < conversation.size(); ++i) history_->messages_.push_back(conversation[i]);
}

void ConversationMemory::emit_updated(const std::string& node_id, const CallbackManager& callbacks) const {
    std::string summary_text;
    std::size_t count = 0;
    {
        // The lock covers only the rendering and is released before emit, so a callback may use
        // this history without blocking on it.
        std::shared_lock lock(history_->mu_);
        for (const auto& message : history_->messages_) {
            if (count++ > 0) summary_text += "\n\n";
            summary_text += render_memory_message(message);
        }
    }
    callbacks.emit(FlowEvent{node_id, "agent", events::MemoryUpdated{std::move(summary_text), count}});
}

std::string render_memory_message(const Message& message) {
    std::string text;
    if (message.content.is_string()) {
        const auto& whole = message.content.get_ref<const std::string&>();
        if (whole.size() <= 120) {
            text = whole;
        } else {
            // The text is longer than 120 bytes, so whole[120] exists. If a three-byte character
            // starts at 119, byte 120 is a continuation byte and the cut moves back to 119.
            std::size_t cut = 120;
            // Step back over continuation bytes so no character is split.
            while (cut > 0 && (static_cast<unsigned char>(whole[cut]) & 0xC0) == 0x80) --cut;
            text = whole.substr(0, cut) + "...";
        }
    } else {
        // Content that is not a string, such as a list of parts, is written out as JSON with no
        // length limit.
        text = message.content.dump();
    }
    return "**" + std::string(llm_core::role_name(message.role)) + "**: " + text;
}

HistoryHandle MemoryRegistry::history_for(const std::string& node_id) {
    std::lock_guard lock(mu_);
    // The first request for an id leaves an empty slot to fill; later requests get the same
    // history, which lives on as long as someone holds a handle.
    auto& slot = histories_[node_id];
    if (!slot) slot = std::make_shared<MessageHistory>();
    return slot;
}

}  // namespace quorvane::agents
