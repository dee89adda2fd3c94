// The reader of one streamed chunk. A model streams tens of thousands of small
// JSON chunks per answer and only a handful of their members matter, so this
// reader checks the whole payload with the one JSON scanner
// (base/json_events.hpp; it accepts exactly what a full JSON parser accepts,
// at any depth) but keeps only those members from its events; everything else
// is passed over.
#include <cstdint>
#include <string>

#include "quorvane/base/json_events.hpp"
#include "quorvane/sdk/stream_parser.hpp"

namespace quorvane::sdk {

namespace {

using Event = base::JsonEvent;
using Kind = base::JsonEvent::Kind;

class ChunkSink final : public base::JsonEventSink {
public:
    ChunkSink(std::string_view payload, ChunkFields& out) : payload_(payload), out_(out) { wants_string_text = false; }

    Status on_event(Event& e) override {
        // Strings are checked but not copied, but for the text members of the delta (below).
        wants_string_text = false;
        const bool opens = e.kind == Kind::BeginObject || e.kind == Kind::BeginArray;
        if (e.kind == Kind::EndObject || e.kind == Kind::EndArray) {
            open_.pop_back();
            if (capture_ && capture_level_ == open_.size()) {
                *capture_ = payload_.substr(capture_start_, e.end - capture_start_);
                capture_ = nullptr;
            }
            return {};
        }
        Place next = Place::Other;
        if (open_.empty()) {
            // Only an object is a chunk.
            if (e.kind != Kind::BeginObject) return fail(Error::Kind::InvalidInput, "not an object");
            next = Place::Top;
        } else {
            switch (static_cast<Place>(open_.back())) {
                case Place::Top:
                    if (e.kind == Kind::Key) {
                        top_member_ = e.text == "usage"     ? Member::Usage
                                      : e.text == "choices" ? Member::Choices
                                                            : Member::Other;
                        return {};
                    }
                    if (top_member_ == Member::Usage) {
                        out_.usage.reset();
                        if (e.kind == Kind::BeginObject) capture(out_.usage.emplace(), e.start);
                    } else if (top_member_ == Member::Choices) {
                        out_.delta.reset();
                        if (e.kind == Kind::BeginArray) {
                            next = Place::Choices;
                            choices_ = 0;
                        }
                    }
                    break;
                case Place::Choices:
                    if (choices_++ == 0 && e.kind == Kind::BeginObject) next = Place::FirstChoice;
                    break;
                case Place::FirstChoice:
                    if (e.kind == Kind::Key) {
                        choice_member_ = e.text == "delta" ? Member::Delta : Member::Other;
                        return {};
                    }
                    if (choice_member_ == Member::Delta) {
                        out_.delta.reset();
                        if (e.kind == Kind::BeginObject) {
                            out_.delta.emplace();
                            next = Place::Delta;
                        }
                    }
                    break;
                case Place::Delta:
                    if (e.kind == Kind::Key) {
                        delta_member_ = e.text == "content"             ? Member::Content
                                        : e.text == "reasoning_content" ? Member::ReasoningContent
                                        : e.text == "reasoning"         ? Member::Reasoning
                                        : e.text == "tool_calls"        ? Member::ToolCalls
                                                                        : Member::Other;
                        wants_string_text = delta_member_ == Member::Content ||
                                            delta_member_ == Member::ReasoningContent ||
                                            delta_member_ == Member::Reasoning;
                        return {};
                    }
                    delta_member(e);
                    break;
                case Place::Other: break;
            }
        }
        if (opens) open_.push_back(static_cast<char>(next));
        return {};
    }

private:
    enum class Place : char { Top, Choices, FirstChoice, Delta, Other };
    // The members that matter, named when their key is met.
    enum class Member : std::uint8_t { Other, Usage, Choices, Delta, Content, ReasoningContent, Reasoning, ToolCalls };

    void delta_member(Event& e) {
        DeltaFields& delta = *out_.delta;
        std::optional<std::string>* text = delta_member_ == Member::Content            ? &delta.content
                                           : delta_member_ == Member::ReasoningContent ? &delta.reasoning_content
                                           : delta_member_ == Member::Reasoning        ? &delta.reasoning
                                                                                       : nullptr;
        if (text) {
            // A string member: taken when the value is a string, otherwise absent.
            if (e.kind == Kind::String)
                *text = std::move(e.text);
            else
                text->reset();
        } else if (delta_member_ == Member::ToolCalls) {
            delta.tool_calls.reset();
            if (e.kind == Kind::BeginArray) capture(delta.tool_calls.emplace(), e.start);
        }
    }

    // The JSON text of the container opening at `start` goes to `span` when it closes.
    void capture(std::string_view& span, std::size_t start) {
        capture_ = &span;
        capture_start_ = start;
        capture_level_ = open_.size();
    }

    std::string_view payload_;
    ChunkFields& out_;
    std::string open_;  // one Place per open container: the few levels of a chunk need no allocation
    Member top_member_ = Member::Other;
    Member choice_member_ = Member::Other;
    Member delta_member_ = Member::Other;
    std::size_t choices_ = 0;
    std::string_view* capture_ = nullptr;
    std::size_t capture_start_ = 0;
    std::size_t capture_level_ = 0;
};

}  // namespace

bool read_chunk(std::string_view payload, ChunkFields& out) {
    out = ChunkFields{};
    ChunkSink sink(payload, out);
    base::JsonScanOptions options;
    options.max_depth = SIZE_MAX;  // as deep as the text goes, as a full JSON parser takes it
    options.skip_bom = true;       // a byte-order mark before the value is allowed, as JSON readers do
    if (!base::scan_json(payload, options, sink)) {
        out = ChunkFields{};
        return false;
    }
    return true;
}

}  // namespace quorvane::sdk
