// A recorded chat-completions stream of 100,000 content chunks (reasoning in
// <think> tags first, then the answer, each chunk a few words as real models
// send them) run through the stream assembler in 16 KiB pieces, the size
// libcurl hands over. Target: under 150 ms per pass. Then the chunk reader
// alone (read_chunk) over the same chunks, the best of five passes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/sdk/stream_parser.hpp"

namespace {

using quorvane::sdk::ReasoningFormat;
using quorvane::sdk::StreamAssembler;

constexpr int kChunks = 100'000;
constexpr std::size_t kPiece = 16 * 1024;

std::string recorded_stream() {
    std::string out;
    for (int i = 0; i < kChunks; ++i) {
        std::string text = i == 0             ? "<think>Let me"
                           : i == kChunks / 4 ? " done.</think>The"
                                              : " word " + std::to_string(i % 97);
        nlohmann::json chunk = {
            {"id", "chatcmpl-bench"},
            {"object", "chat.completion.chunk"},
            {"created", 1700000000},
            {"model", "bench/model"},
            {"choices", {{{"index", 0}, {"delta", {{"content", text}}}, {"finish_reason", nullptr}}}}};
        out += "data: " + chunk.dump() + "\n\n";
    }
    out += "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":10,\"completion_tokens\":100000}}\n\ndata: [DONE]\n\n";
    return out;
}

}  // namespace

int main() {
    const std::string body = recorded_stream();
    std::printf("stream: %d chunks, %.1f MiB\n", kChunks, static_cast<double>(body.size()) / (1024 * 1024));
    for (auto format : {ReasoningFormat::ThinkTags, ReasoningFormat::None}) {
        for (int pass = 0; pass < 3; ++pass) {
            std::size_t events = 0, text_bytes = 0;
            auto start = std::chrono::steady_clock::now();
            StreamAssembler assembler(format, "bench/model", [&](quorvane::llm_core::StreamEvent e) {
                ++events;
                if (auto* d = std::get_if<quorvane::llm_core::stream_event::Delta>(&e)) text_bytes += d->text.size();
            });
            for (std::size_t at = 0; at < body.size(); at += kPiece) {
                // Each network piece is checked as UTF-8 on its own, as the provider does.
                if (assembler.push_bytes(std::string_view(body).substr(at, kPiece)) ==
                    StreamAssembler::Progress::Finished)
                    break;
            }
            auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            std::printf("%-10s pass %d: %7.1f ms  (%zu events, %zu text bytes)%s\n",
                        format == ReasoningFormat::ThinkTags ? "think_tags" : "none", pass, ms, events, text_bytes,
                        ms < 150 ? "" : "  over the 150 ms target");
        }
    }
    // The chunk reader alone: the payloads of the data lines.
    std::vector<std::string_view> payloads;
    std::size_t payload_bytes = 0;
    for (std::size_t at = 0; (at = body.find("data: ", at)) != std::string::npos;) {
        at += 6;
        const std::size_t end = body.find('\n', at);
        payloads.push_back(std::string_view(body).substr(at, end - at));
        payload_bytes += end - at;
        at = end;
    }
    double best = 1e9;
    std::size_t read = 0;
    for (int pass = 0; pass < 5; ++pass) {
        read = 0;
        auto start = std::chrono::steady_clock::now();
        for (std::string_view payload : payloads) {
            quorvane::sdk::ChunkFields fields;
            if (quorvane::sdk::read_chunk(payload, fields) && fields.delta) ++read;
        }
        best =
            std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("read_chunk: %zu payloads (%zu with a delta), best %.1f ms, %.0f MB/s\n", payloads.size(), read, best,
                static_cast<double>(payload_bytes) / 1e3 / best);
    return 0;
}
