#include "quorvane/sdk/stream_parser.hpp"

#include <cstdint>
#include <cstring>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/sdk/sse_raw_log.hpp"
#include "quorvane/sdk/usage.hpp"

namespace quorvane::sdk {

using nlohmann::json;
namespace ev = llm_core::stream_event;

// ---- line reader -------------------------------------------------------------

bool SseLineReader::take_lines(std::string_view text) {
    // What the last call cut into lines (and its payloads) goes now.
    buffer_.erase(0, consumed_);
    consumed_ = 0;
    payloads_.clear();
    next_ = 0;
    buffer_.append(text);
    std::size_t start = 0;
    for (;;) {
        const void* hit = std::memchr(buffer_.data() + start, '\n', buffer_.size() - start);
        if (!hit) break;
        const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(hit) - buffer_.data());
        if (end - start > max_line_) return false;
        std::string_view line = base::trim_unicode_whitespace(std::string_view(buffer_).substr(start, end - start));
        start = end + 1;
        // "event:" lines (and every other field, comment or blank line) carry nothing for us.
        if (line.starts_with("data: "))
            payloads_.push_back(Span{static_cast<std::size_t>(line.data() - buffer_.data()) + 6, line.size() - 6});
    }
    consumed_ = start;
    return buffer_.size() - consumed_ <= max_line_;
}

bool SseLineReader::next_payload(std::string_view& out) {
    if (next_ >= payloads_.size()) return false;
    const Span span = payloads_[next_++];
    out = std::string_view(buffer_).substr(span.offset, span.size);
    return true;
}

// ---- think tags ----------------------------------------------------------------

namespace {

constexpr std::string_view kOpenTag = "<think>";
constexpr std::string_view kCloseTag = "</think>";

void add_piece(std::vector<TextPiece>& out, std::string_view text, DeltaKind kind) {
    if (!text.empty()) out.push_back(TextPiece{std::string(text), kind});
}

}  // namespace

void split_think_tags(ThinkTagSplitter& s, std::string_view content, std::vector<TextPiece>& out) {
    // Both tags end in '>', so the held-back text can only newly end with one
    // of them right after a '>': append up to each '>' and look there.
    while (!content.empty()) {
        const std::size_t gt = content.find('>');
        if (gt == std::string_view::npos) {
            s.held.append(content);
            break;
        }
        s.held.append(content.substr(0, gt + 1));
        content.remove_prefix(gt + 1);
        std::string_view held = s.held;
        if (held.ends_with(kOpenTag)) {
            add_piece(out, held.substr(0, held.size() - kOpenTag.size()), s.side());
            s.inside = true;
            s.held.clear();
        } else if (s.inside && held.ends_with(kCloseTag)) {
            add_piece(out, held.substr(0, held.size() - kCloseTag.size()), DeltaKind::Reasoning);
            s.inside = false;
            s.held.clear();
        }
    }
    // Keep only what could still become the start of a tag, never cutting a character.
    const std::size_t keep = s.inside ? kCloseTag.size() : kOpenTag.size();
    if (s.held.size() > keep) {
        std::size_t cut = s.held.size() - keep;
        while (cut > 0 && (static_cast<unsigned char>(s.held[cut]) & 0xC0) == 0x80) --cut;
        if (cut > 0) {
            add_piece(out, std::string_view(s.held).substr(0, cut), s.side());
            s.held.erase(0, cut);
        }
    }
}

std::optional<TextPiece> flush_think_tags(ThinkTagSplitter& s) {
    if (s.held.empty()) return std::nullopt;
    TextPiece piece{std::move(s.held), s.side()};
    s.held.clear();
    return piece;
}

// ---- delta modes ---------------------------------------------------------------

void delta_pieces(ReasoningFormat format, ThinkTagSplitter& splitter, const DeltaFields& delta,
                  std::vector<TextPiece>& out) {
    switch (format) {
        case ReasoningFormat::ReasoningContent: {
            // An empty reasoning_content still hides `reasoning`.
            const auto& reasoning = delta.reasoning_content ? delta.reasoning_content : delta.reasoning;
            if (reasoning) add_piece(out, *reasoning, DeltaKind::Reasoning);
            if (delta.content) add_piece(out, *delta.content, DeltaKind::Content);
            break;
        }
        case ReasoningFormat::None:
            if (delta.content) add_piece(out, *delta.content, DeltaKind::Content);
            break;
        case ReasoningFormat::ThinkTags:
            if (delta.content) split_think_tags(splitter, *delta.content, out);
            break;
    }
}

// ---- tool calls ----------------------------------------------------------------

namespace {

const json* string_at(const json& object, std::string_view key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

// A member the chunk reader kept as its text, as deep as the chunk went (the
// chunk reader has no nesting limit); discarded should it not read.
json chunk_member(std::string_view text) {
    base::JsonReadOptions options;
    options.max_depth = SIZE_MAX;
    auto value = base::parse_json(text, options);
    return value ? std::move(*value) : json(json::value_t::discarded);
}

}  // namespace

void tool_call_accumulate(ToolCallAccumulator& calls, const json& fragments) {
    if (!fragments.is_array()) return;
    for (const auto& fragment : fragments) {
        if (!fragment.is_object()) continue;
        std::uint64_t index = 0;
        if (auto it = fragment.find("index"); it != fragment.end()) {
            if (it->is_number_unsigned())
                index = it->get<std::uint64_t>();
            else if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
                index = it->get<std::uint64_t>();
        }
        PartialToolCall& call = calls[index];
        call.index = index;
        if (const json* id = string_at(fragment, "id")) call.id = id->get<std::string>();
        if (auto fn = fragment.find("function"); fn != fragment.end() && fn->is_object()) {
            if (const json* name = string_at(*fn, "name")) call.name += name->get_ref<const std::string&>();
            if (const json* args = string_at(*fn, "arguments")) call.arguments += args->get_ref<const std::string&>();
        }
    }
}

std::vector<ev::ToolCallReady> tool_calls_ready(const ToolCallAccumulator& calls) {
    std::vector<ev::ToolCallReady> out;
    out.reserve(calls.size());
    for (const auto& [index, call] : calls) {
        out.push_back(ev::ToolCallReady{call.id.empty() ? std::nullopt : std::optional<std::string>(call.id), call.name,
                                        call.arguments});
    }
    return out;
}

// ---- assembler -----------------------------------------------------------------

StreamAssembler::StreamAssembler(ReasoningFormat format, std::string model, Emit emit, SseRawLog* raw_log,
                                 std::size_t max_line_bytes)
    : format_(format), model_(std::move(model)), emit_(std::move(emit)), raw_log_(raw_log), lines_(max_line_bytes) {}

StreamAssembler::Progress StreamAssembler::push(std::string_view text) {
    if (finished_) return Progress::Finished;
    const bool within_limit = lines_.take_lines(text);
    // Lines completed before an over-long one are still handled, in order.
    std::string_view payload;
    while (!finished_ && lines_.next_payload(payload)) handle_payload(payload);
    if (finished_) return Progress::Finished;
    return within_limit ? Progress::Reading : Progress::LineTooLong;
}

StreamAssembler::Progress StreamAssembler::push_bytes(std::string_view bytes) {
    if (base::is_valid_utf8(bytes)) return push(bytes);
    return push(base::utf8_lossy(bytes));
}

void StreamAssembler::handle_payload(std::string_view payload) {
    if (raw_log_) raw_log_->write_data(payload);
    if (payload == "[DONE]") {
        finish();
        return;
    }
    if (!read_chunk(payload, chunk_)) return;
    if (!usage_ && chunk_.usage) usage_ = usage_from_json(chunk_member(*chunk_.usage));
    if (!chunk_.delta) return;
    if (chunk_.delta->tool_calls) {
        tool_call_accumulate(tool_calls_, chunk_member(*chunk_.delta->tool_calls));
        return;
    }
    pieces_.clear();
    delta_pieces(format_, splitter_, *chunk_.delta, pieces_);
    for (auto& piece : pieces_) {
        emit_phase(piece.kind);
        emit_(ev::Delta{std::move(piece.text), piece.kind});
    }
}

void StreamAssembler::emit_phase(DeltaKind kind) {
    if (phase_ == kind) return;
    if (phase_) emit_(ev::PhaseEnd{*phase_});
    emit_(ev::PhaseStart{kind});
    phase_ = kind;
}

void StreamAssembler::emit_done() {
    if (phase_) emit_(ev::PhaseEnd{*phase_});
    phase_.reset();
    emit_(ev::Done{usage_, model_});
}

void StreamAssembler::finish() {
    finished_ = true;
    if (format_ == ReasoningFormat::ThinkTags) {
        if (auto piece = flush_think_tags(splitter_)) {
            emit_phase(piece->kind);
            emit_(ev::Delta{std::move(piece->text), piece->kind});
        }
    }
    for (auto& call : tool_calls_ready(tool_calls_)) emit_(std::move(call));
    emit_done();
}

bool StreamAssembler::end_of_body() {
    if (finished_) return true;
    std::string_view last = base::trim_unicode_whitespace(lines_.rest());
    if (last == "data: [DONE]") {
        if (raw_log_) raw_log_->write_data("[DONE]");
        finish();
        return true;
    }
    finished_ = true;
    emit_done();
    return false;
}

}  // namespace quorvane::sdk
