// Reading a streamed completion without I/O: lines, think tags, delta modes,
// tool-call fragments and the order of the events.
#include <gtest/gtest.h>

#include "quorvane/sdk/stream_parser.hpp"
#include "stream_support.hpp"

namespace quorvane::sdk {
namespace {

using testing::content_chunk;
using testing::describe;
using testing::sse;
using Lines = std::vector<std::string>;
using nlohmann::json;

Lines payloads_of(const std::vector<std::string>& chunks, SseLineReader reader = SseLineReader()) {
    Lines out;
    for (const auto& c : chunks) {
        EXPECT_TRUE(reader.take_lines(c));
        std::string_view p;
        while (reader.next_payload(p)) out.emplace_back(p);
    }
    return out;
}

TEST(SseLineReader, LinesAndPayloads) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        Lines payloads;
    };
    const Case cases[] = {
        {"line feed and CRLF", {"data: a\n", "data: b\r\n"}, {"a", "b"}},
        {"payload split over chunks waits for its line feed", {"data: {\"x\"", ":1}", "\n"}, {"{\"x\":1}"}},
        {"data: without the blank is ignored", {"data:a\ndata: b\n"}, {"b"}},
        {"other fields, comments and blank lines", {"event: delta\nid: 4\nretry: 10\n: ping\n\ndata: c\n\n"}, {"c"}},
        {"each data line is its own payload", {"data: 1\ndata: 2\n\n"}, {"1", "2"}},
        {"surrounding white space is trimmed", {"  data: x  \t\n"}, {"x"}},
        {"an unterminated line stays in the buffer", {"data: a\ndata: b"}, {"a"}},
    };
    for (const auto& c : cases) EXPECT_EQ(payloads_of(c.chunks), c.payloads) << c.name;

    SseLineReader reader;
    reader.take_lines("data: a\ndata: [DO");
    EXPECT_EQ(reader.rest(), "data: [DO");
}

TEST(SseLineReader, RefusesLinesLongerThanTheLimit) {
    SseLineReader unterminated(10);
    EXPECT_TRUE(unterminated.take_lines("data: 1234"));
    EXPECT_FALSE(unterminated.take_lines("5"));
    SseLineReader whole(10);
    EXPECT_FALSE(whole.take_lines("data: 12345\n"));
    SseLineReader fine(10);
    EXPECT_TRUE(fine.take_lines("data: 1234\ndata: 5678\n"));
}

std::vector<TextPiece> split_all(const std::vector<std::string>& chunks, bool flush = true) {
    ThinkTagSplitter splitter;
    std::vector<TextPiece> out;
    for (const auto& c : chunks) split_think_tags(splitter, c, out);
    if (flush)
        if (auto last = flush_think_tags(splitter)) out.push_back(*last);
    return out;
}

constexpr auto R = DeltaKind::Reasoning;
constexpr auto C = DeltaKind::Content;

TEST(ThinkTagSplitter, Pieces) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<TextPiece> pieces;
    };
    const Case cases[] = {
        {"tag split over chunks", {"abc</thi", "nk>def"}, {{"abc", R}, {"def", C}}},
        {"opening tag then closing tag", {"<think>plan</think>answer"}, {{"plan", R}, {"answer", C}}},
        {"no closing tag: all reasoning",
         {"thinking about it for a while"},
         {{"thinking about it for", R}, {" a while", R}}},
        {"<think> inside ends the piece and stays inside", {"a<think>b</think>c"}, {{"a", R}, {"b", R}, {"c", C}}},
        {"</think> outside is content", {"</think>x</think>y"}, {{"x</", C}, {"think>y", C}}},
        {"<think> outside opens reasoning again", {"</think>pre<think>in</think>"}, {{"pre", C}, {"in", R}}},
        {"tags are case-sensitive", {"a</THINK>b"}, {{"a<", R}, {"/THINK>b", R}}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_all(c.chunks), c.pieces) << c.name;
}

TEST(ThinkTagSplitter, HoldsBackAtMostATagAndNeverCutsACharacter) {
    struct Case {
        std::string content;
        std::vector<TextPiece> emitted;
        std::string held;
    };
    const Case cases[] = {
        {"12345678", {}, "12345678"},
        {"123456789", {{"1", R}}, "23456789"},
        {"a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", {{"a", R}}, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
        // € is three bytes: the cut moves back to the start of the character.
        {"\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC",
         {{"\xE2\x82\xAC", R}},
         "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"},
    };
    for (const auto& c : cases) {
        ThinkTagSplitter splitter;
        std::vector<TextPiece> out;
        split_think_tags(splitter, c.content, out);
        EXPECT_EQ(out, c.emitted) << c.content;
        EXPECT_EQ(splitter.held, c.held) << c.content;
    }
    // Outside, seven bytes stay back.
    ThinkTagSplitter outside;
    outside.inside = false;
    std::vector<TextPiece> out;
    split_think_tags(outside, "12345678", out);
    EXPECT_EQ(out, (std::vector<TextPiece>{{"1", C}}));
    EXPECT_EQ(outside.held, "2345678");
}

TEST(DeltaPieces, ByMode) {
    struct Case {
        ReasoningFormat format;
        std::string delta;
        std::vector<TextPiece> pieces;
    };
    const Case cases[] = {
        {ReasoningFormat::ReasoningContent, R"({"reasoning_content":"r","content":"c"})", {{"r", R}, {"c", C}}},
        {ReasoningFormat::ReasoningContent, R"({"reasoning":"r2"})", {{"r2", R}}},
        {ReasoningFormat::ReasoningContent, R"({"reasoning_content":"","reasoning":"r2","content":"c"})", {{"c", C}}},
        {ReasoningFormat::ReasoningContent, R"({"reasoning_content":null,"reasoning":"r2"})", {{"r2", R}}},
        {ReasoningFormat::ReasoningContent, R"({"content":5,"reasoning":["x"]})", {}},
        {ReasoningFormat::None, R"({"reasoning_content":"r","reasoning":"r2","content":"c"})", {{"c", C}}},
        {ReasoningFormat::None, R"({"content":""})", {}},
        {ReasoningFormat::ThinkTags, R"({"reasoning_content":"r","content":"x</think>y"})", {{"x", R}}},
    };
    for (const auto& c : cases) {
        std::string chunk = R"({"choices":[{"delta":)" + c.delta + "}]}";
        ChunkFields fields;
        ASSERT_TRUE(read_chunk(chunk, fields)) << chunk;
        ASSERT_TRUE(fields.delta) << chunk;
        ThinkTagSplitter splitter;
        std::vector<TextPiece> out;
        delta_pieces(c.format, splitter, *fields.delta, out);
        EXPECT_EQ(out, c.pieces) << c.delta;
    }
}

// What a full JSON parser makes of a payload, in the reader's terms.
std::optional<ChunkFields> chunk_by_dom(const std::string& payload) {
    json dom = json::parse(payload, nullptr, false);
    if (dom.is_discarded() || !dom.is_object()) return std::nullopt;
    ChunkFields out;
    if (auto u = dom.find("usage"); u != dom.end() && u->is_object()) out.usage = "object";
    auto choices = dom.find("choices");
    if (choices == dom.end() || !choices->is_array() || choices->empty() || !choices->front().is_object()) return out;
    auto delta = choices->front().find("delta");
    if (delta == choices->front().end() || !delta->is_object()) return out;
    DeltaFields d;
    auto text = [&](const char* key, std::optional<std::string>& field) {
        if (auto it = delta->find(key); it != delta->end() && it->is_string()) field = it->get<std::string>();
    };
    text("content", d.content);
    text("reasoning_content", d.reasoning_content);
    text("reasoning", d.reasoning);
    if (auto t = delta->find("tool_calls"); t != delta->end() && t->is_array()) d.tool_calls = "array";
    out.delta = d;
    return out;
}

TEST(ReadChunk, AcceptsAndReadsExactlyWhatAFullParserDoes) {
    const std::string deep = std::string(5000, '[') + std::string(5000, ']');
    const std::vector<std::string> payloads = {
        R"({"choices":[{"index":0,"delta":{"content":"hi","role":"assistant"},"finish_reason":null}]})",
        R"({"choices":[{"delta":{"reasoning_content":"","reasoning":"r","content":null}}],"usage":{"total_tokens":1}})",
        R"( {"cho\u0069ces":[{"delta":{"con\u0074ent":"esc\"aped\\\/\b\f\n\r\t\u00e9\ud83d\ude00"}}]} )",
        R"({"choices":[{"delta":{"content":"a","content":5}}]})",
        R"({"choices":[{"delta":{"content":"a"}},{"delta":{"content":"second"}}],"choices":[]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"{}"}}],"content":"x"}}]})",
        R"({"choices":[{"delta":{"tool_calls":{"index":0}}}],"usage":null})",
        R"({"choices":[{"delta":"text"}],"usage":[1]})",
        R"({"choices":[[1],{"delta":{"content":"no"}}]})",
        R"({"choices":{"0":{"delta":{"content":"no"}}}})",
        R"({"usage":{"a":1},"usage":{"b":2}})",
        R"({"usage":{"a":1},"usage":2})",
        R"({"n":[-0,1.5e3,2E-2,-12.25,18446744073709551615,123456789012345678901234,1e-400]})",
        "{\"x\":" + deep + ",\"choices\":[{\"delta\":{\"content\":\"deep\"}}]}",
        "\xEF\xBB\xBF{\"choices\":[{\"delta\":{\"content\":\"bom\"}}]}",
        R"({"choices":[{"delta":{"content":"hi"}}]} x)",
        R"({"choices":[{"delta":{"content":"hi"}}]}{})",
        R"({"a":1,})",
        R"({"a":01})",
        R"({"a":1.})",
        R"({"a":.5})",
        R"({"a":1e400})",
        R"({"a":-})",
        R"({"a":tru})",
        R"({"a":"\x"})",
        R"({"a":"\ud800"})",
        R"({"a":"\udc00x"})",
        R"({"a":"\ud800\u0041"})",
        "{\"a\":\"tab\there\"}",
        "{\"a\":\"bad \xC3\x28\"}",
        "{\"a\":\"overlong \xE0\x80\xAF\"}",
        R"({"a" 1})",
        R"({"a":[1,]})",
        R"({"a":[1 2]})",
        R"({"a":{"b":1]})",
        R"({"a":"unterminated)",
        std::string(1000, '['),
        R"([{"choices":[]}])",
        R"("text")",
        "",
        "{}",
    };
    for (const auto& payload : payloads) {
        const std::string shown = payload.substr(0, 120);
        auto expected = chunk_by_dom(payload);
        ChunkFields fields;
        bool accepted = read_chunk(payload, fields);
        ASSERT_EQ(accepted, expected.has_value()) << shown;
        if (!accepted) continue;
        EXPECT_EQ(fields.usage.has_value(), expected->usage.has_value()) << shown;
        ASSERT_EQ(fields.delta.has_value(), expected->delta.has_value()) << shown;
        if (!fields.delta) continue;
        EXPECT_EQ(fields.delta->content, expected->delta->content) << shown;
        EXPECT_EQ(fields.delta->reasoning_content, expected->delta->reasoning_content) << shown;
        EXPECT_EQ(fields.delta->reasoning, expected->delta->reasoning) << shown;
        EXPECT_EQ(fields.delta->tool_calls.has_value(), expected->delta->tool_calls.has_value()) << shown;
    }
    ChunkFields spans;
    ASSERT_TRUE(read_chunk(R"({"usage": {"a" : 1} ,"choices":[{"delta":{"tool_calls":[ {"index":1} ]}}]})", spans));
    EXPECT_EQ(spans.usage, R"({"a" : 1})");
    EXPECT_EQ(spans.delta->tool_calls, R"([ {"index":1} ])");
}

TEST(ToolCallAccumulate, MergesFragmentsByIndex) {
    ToolCallAccumulator calls;
    tool_call_accumulate(calls, json::parse(R"([{"index":1,"id":"b","function":{"name":"wr","arguments":"{\"p\""}}])"));
    tool_call_accumulate(calls, json::parse(R"([{"index":0,"id":"a","function":{"name":"read","arguments":""}}])"));
    tool_call_accumulate(calls, json::parse(R"([{"index":1,"function":{"name":"ite","arguments":":1}"}}])"));
    tool_call_accumulate(calls, json::parse(R"([{"index":2,"id":"c"},{"index":2,"id":""}])"));
    tool_call_accumulate(calls, json::parse(R"([{"index":-1,"function":{"arguments":"{}"}},{"index":1.5}])"));
    auto ready = tool_calls_ready(calls);
    ASSERT_EQ(ready.size(), 3u);
    EXPECT_EQ(ready[0], (llm_core::stream_event::ToolCallReady{"a", "read", "{}"}));
    EXPECT_EQ(ready[1], (llm_core::stream_event::ToolCallReady{"b", "write", "{\"p\":1}"}));
    EXPECT_EQ(ready[2], (llm_core::stream_event::ToolCallReady{std::nullopt, "", ""}));
}

struct Outcome {
    Lines events;
    bool done_line = false;
};

Outcome assemble(ReasoningFormat format, const std::vector<std::string>& chunks) {
    std::vector<llm_core::StreamEvent> events;
    StreamAssembler assembler(format, "m", [&events](llm_core::StreamEvent e) { events.push_back(std::move(e)); });
    Outcome out;
    for (const auto& c : chunks) {
        if (assembler.push(c) == StreamAssembler::Progress::Finished) {
            out.done_line = true;
            break;
        }
    }
    if (!out.done_line) out.done_line = assembler.end_of_body();
    out.events = describe(events);
    return out;
}

std::string tool_chunk(int index, const std::string& id, const std::string& name, const std::string& args) {
    json fragment = {{"index", index}, {"function", {{"name", name}, {"arguments", args}}}};
    if (!id.empty()) fragment["id"] = id;
    return sse(json{{"choices", {{{"delta", {{"tool_calls", {fragment}}}}}}}}.dump());
}

TEST(StreamAssembler, EventOrder) {
    const std::string done = sse("[DONE]");
    struct Case {
        const char* name;
        ReasoningFormat format;
        std::vector<std::string> chunks;
        Lines events;
        bool done_line;
    };
    const Case cases[] = {
        {"think tags split over chunks",
         ReasoningFormat::ThinkTags,
         {content_chunk("abc</thi"), content_chunk("nk>def"), done},
         {"PhaseStart Reasoning", "Delta Reasoning abc", "PhaseEnd Reasoning", "PhaseStart Content",
          "Delta Content def", "PhaseEnd Content", "Done m -"},
         true},
        {"reasoning and content in one chunk",
         ReasoningFormat::ReasoningContent,
         {sse(R"({"choices":[{"delta":{"reasoning_content":"r","content":"c"}}]})"), done},
         {"PhaseStart Reasoning", "Delta Reasoning r", "PhaseEnd Reasoning", "PhaseStart Content", "Delta Content c",
          "PhaseEnd Content", "Done m -"},
         true},
        {"same-kind pieces share one phase",
         ReasoningFormat::None,
         {content_chunk("a"), content_chunk("b"), done},
         {"PhaseStart Content", "Delta Content a", "Delta Content b", "PhaseEnd Content", "Done m -"},
         true},
        {"tool calls by index after the text, tool-call chunks carry no text",
         ReasoningFormat::None,
         {content_chunk("x"), tool_chunk(1, "b", "two", "{}"), tool_chunk(0, "a", "one", "{\"k\":1}"),
          sse(R"({"choices":[{"delta":{"content":"lost","tool_calls":[{"index":0,"function":{"arguments":""}}]}}]})"),
          done},
         {"PhaseStart Content", "Delta Content x", "ToolCallReady a one {\"k\":1}", "ToolCallReady b two {}",
          "PhaseEnd Content", "Done m -"},
         true},
        {"only the first usage counts",
         ReasoningFormat::None,
         {sse(R"({"choices":[],"usage":{"prompt_tokens":1,"completion_tokens":2}})"),
          sse(R"({"choices":[],"usage":{"prompt_tokens":9}})"), sse(R"({"usage":null})"), done},
         {"Done m {\"input_tokens\":1,\"output_tokens\":2,\"total_tokens\":3}"},
         true},
        {"only [DONE]", ReasoningFormat::None, {done}, {"Done m -"}, true},
        {"payloads that are not JSON or carry no delta are dropped",
         ReasoningFormat::None,
         {sse("not json"), sse("[1,2]"), sse(R"({"choices":[{"delta":"x"}]})"), sse(R"({"choices":{}})"),
          content_chunk("ok"), done},
         {"PhaseStart Content", "Delta Content ok", "PhaseEnd Content", "Done m -"},
         true},
        {"lines after [DONE] are not read", ReasoningFormat::None, {done + content_chunk("late")}, {"Done m -"}, true},
        {"body ends without [DONE]: pending tool calls and held think text are lost",
         ReasoningFormat::ThinkTags,
         {content_chunk("abc</think>de"), tool_chunk(0, "a", "one", "{}")},
         {"PhaseStart Reasoning", "Delta Reasoning abc", "PhaseEnd Reasoning", "Done m -"},
         false},
        {"an unterminated [DONE] line counts as [DONE]",
         ReasoningFormat::ThinkTags,
         {content_chunk("abc</think>de"), tool_chunk(0, "a", "one", "{}"), "data: [DONE]"},
         {"PhaseStart Reasoning", "Delta Reasoning abc", "PhaseEnd Reasoning", "PhaseStart Content", "Delta Content de",
          "ToolCallReady a one {}", "PhaseEnd Content", "Done m -"},
         true},
        {"a model that never closes its thinking",
         ReasoningFormat::ThinkTags,
         {content_chunk("just thinking"), done},
         {"PhaseStart Reasoning", "Delta Reasoning just ", "Delta Reasoning thinking", "PhaseEnd Reasoning",
          "Done m -"},
         true},
    };
    for (const auto& c : cases) {
        auto out = assemble(c.format, c.chunks);
        EXPECT_EQ(out.events, c.events) << c.name;
        EXPECT_EQ(out.done_line, c.done_line) << c.name;
    }
}

TEST(StreamAssembler, RawBytesThatAreNotUtf8BecomeReplacementCharacters) {
    std::vector<llm_core::StreamEvent> events;
    StreamAssembler assembler(ReasoningFormat::None, "m", [&](llm_core::StreamEvent e) { events.push_back(e); });
    assembler.push_bytes(
        "data: {\"choices\":[{\"delta\":{\"content\":\"a\xff\xE2\x82"
        "b\xE2\x82\xAC\"}}]}\n");
    assembler.push_bytes(sse("[DONE]"));
    EXPECT_EQ(describe(events), (Lines{"PhaseStart Content",
                                       "Delta Content a\xEF\xBF\xBD\xEF\xBF\xBD"
                                       "b\xE2\x82\xAC",
                                       "PhaseEnd Content", "Done m -"}));
}

TEST(StreamAssembler, AnOverLongLineStopsAfterTheLinesBeforeIt) {
    std::vector<llm_core::StreamEvent> events;
    StreamAssembler assembler(
        ReasoningFormat::None, "m", [&](llm_core::StreamEvent e) { events.push_back(e); }, nullptr, 64);
    EXPECT_EQ(assembler.push(content_chunk("a") + "data: " + std::string(100, 'x')),
              StreamAssembler::Progress::LineTooLong);
    EXPECT_EQ(describe(events), (Lines{"PhaseStart Content", "Delta Content a"}));
}

}  // namespace
}  // namespace quorvane::sdk
