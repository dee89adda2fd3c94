#pragma once
// Reading a streamed chat completion without any I/O: the server-sent-event
// line reader, the three delta modes (think tags, reasoning keys, plain), the
// tool-call accumulator and the assembler that turns the body's text into
// stream events in order. The provider feeds it the decoded body chunks.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/llm_core/reasoning_format.hpp"
#include "quorvane/llm_core/stream_event.hpp"
#include "quorvane/llm_core/usage.hpp"

namespace quorvane::sdk {

class SseRawLog;

using llm_core::DeltaKind;
using llm_core::ReasoningFormat;
using llm_core::StreamEvent;

// The longest line (payload included) that a stream may send; a longer one
// ends the call instead of growing the buffer without bound.
inline constexpr std::size_t kMaxSseLineBytes = 16 * 1024 * 1024;

class SseLineReader {
public:
    explicit SseLineReader(std::size_t max_line_bytes = kMaxSseLineBytes) : max_line_(max_line_bytes) {}

    // Appends text and queues the payload of every "data: " line it completes
    // (lines are trimmed; "event:", comments, "id:", "retry:", "data:" without
    // the blank and empty lines are skipped). False when a line is longer than
    // the limit. Payloads not taken yet are dropped.
    bool take_lines(std::string_view text);
    // The next queued payload; the view holds until the next take_lines.
    bool next_payload(std::string_view& out);
    // The text after the last line feed (the unterminated last line).
    std::string_view rest() const { return std::string_view(buffer_).substr(consumed_); }

private:
    std::size_t max_line_;
    std::string buffer_;
    std::size_t consumed_ = 0;  // bytes of buffer_ already cut into lines
    struct Span {
        std::size_t offset, size;
    };
    std::vector<Span> payloads_;
    std::size_t next_ = 0;
};

struct TextPiece {
    std::string text;
    DeltaKind kind;
    bool operator==(const TextPiece&) const = default;
};

// The state of the think-tag mode. It starts inside, so everything before
// the first "</think>" is reasoning.
struct ThinkTagSplitter {
    std::string held;  // text held back between chunks
    bool inside = true;

    DeltaKind side() const { return inside ? DeltaKind::Reasoning : DeltaKind::Content; }
};

// Splits content at <think> and </think> into pieces of the side they belong
// to. Holds back at most 8 bytes (plus the rest of a character that straddles
// that limit) so a tag split over chunks is still found.
void split_think_tags(ThinkTagSplitter& splitter, std::string_view content, std::vector<TextPiece>& out);
// The held-back text as a final piece of the current side, if any.
std::optional<TextPiece> flush_think_tags(ThinkTagSplitter& splitter);

// What one streamed chunk carries for us: its `usage` and, from the first
// element of `choices`, the text keys and tool-call fragments of its `delta`.
struct DeltaFields {
    // Each only when the member is a string.
    std::optional<std::string> content;
    std::optional<std::string> reasoning_content;
    std::optional<std::string> reasoning;
    // The member's JSON text when it is an array.
    std::optional<std::string_view> tool_calls;
};

struct ChunkFields {
    std::optional<std::string_view> usage;  // JSON text, when an object
    std::optional<DeltaFields> delta;       // choices[0].delta, when an object
};

// Reads one payload. False when it is not a JSON object (white space around
// it allowed); then nothing is taken from it. A repeated member: the last
// wins. The views point into `payload`.
bool read_chunk(std::string_view payload, ChunkFields& out);

// The text pieces of one chunk's delta, in order, by mode.
void delta_pieces(ReasoningFormat format, ThinkTagSplitter& splitter, const DeltaFields& delta,
                  std::vector<TextPiece>& out);

struct PartialToolCall {
    std::uint64_t index = 0;
    std::string id;
    std::string name;
    std::string arguments;
};

using ToolCallAccumulator = std::map<std::uint64_t, PartialToolCall>;

// Merges one chunk's array of tool-call fragments (by `index`, 0 when missing).
void tool_call_accumulate(ToolCallAccumulator& calls, const nlohmann::json& fragments);
// One ready call per index, ascending; an empty id becomes no id.
std::vector<llm_core::stream_event::ToolCallReady> tool_calls_ready(const ToolCallAccumulator& calls);

class StreamAssembler {
public:
    using Emit = std::function<void(StreamEvent)>;
    enum class Progress { Reading, Finished, LineTooLong };

    // `raw_log`, when given, receives every payload and must outlive the assembler.
    StreamAssembler(ReasoningFormat format, std::string model, Emit emit, SseRawLog* raw_log = nullptr,
                    std::size_t max_line_bytes = kMaxSseLineBytes);

    // Takes the next piece of the body's text and handles every payload of the
    // lines it completes; stops at "[DONE]" (Finished, the rest is ignored).
    Progress push(std::string_view text);
    // The same for raw body bytes: each invalid UTF-8 sequence becomes U+FFFD.
    Progress push_bytes(std::string_view bytes);
    // The body ended before a "[DONE]" line with its line feed. An
    // unterminated last line "data: [DONE]" counts as [DONE] (everything is
    // sent); otherwise the open phase is closed and Done sent without pending
    // tool calls. True when that last line was [DONE].
    bool end_of_body();
    bool finished() const { return finished_; }

private:
    void handle_payload(std::string_view payload);
    void finish();
    void emit_phase(DeltaKind kind);
    void emit_done();

    ReasoningFormat format_;
    std::string model_;
    Emit emit_;
    SseRawLog* raw_log_;
    SseLineReader lines_;
    ThinkTagSplitter splitter_;
    ToolCallAccumulator tool_calls_;
    std::optional<DeltaKind> phase_;
    std::optional<llm_core::TokenUsage> usage_;
    std::vector<TextPiece> pieces_;  // reused per payload
    ChunkFields chunk_;              // reused per payload
    bool finished_ = false;
};

}  // namespace quorvane::sdk
