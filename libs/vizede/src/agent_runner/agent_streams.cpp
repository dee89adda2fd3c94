/*
 * Reads the JSON lines that Claude Code and the Codex runner print while they work and gathers
 * them into a state: answer text, tool log, token counts, cost and errors, reporting progress to
 * an optional narrator. Each handle_..._line function takes one line, locks the state's mutex and
 * picks a handler by the event's kind; the handlers do not lock for themselves. For Claude, usage
 * gathers in current_call, moves to finished_calls when the message closes and becomes leg records
 * in apportion_claude_cost. For Codex, permission requests are judged by auto_approves and
 * answered through the run's input queue.
 */
#include "quorvane/vizede/agent_streams.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::vizede {

namespace {

using nlohmann::json;

// Gives null when `object` is no JSON object or lacks the key, so lookups can be chained on input
// of unknown shape without throwing. The pointer goes into `object` and is good only while that
// lives. A key whose value is JSON null still gives a non-null pointer.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A value of another type counts as absent: {"id": 7} gives nullopt for "id".
std::optional<std::string> string_at(const json& object, const char* key) {
    const json* value = member(object, key);
    if (value && value->is_string()) return value->get<std::string>();
    return std::nullopt;
}

// Bytes that are not valid UTF-8 are replaced instead of making dump throw, and the -1 keeps the
// text on one line, which the line-based input of the runner needs.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// A negative span becomes 0, since the cast to an unsigned type would turn it into a huge number.
std::uint64_t elapsed_ms(SteadyClock::time_point since) {
    const auto elapsed = SteadyClock::now() - since;
    if (elapsed.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// A whole JSON number that is not negative.
std::optional<std::uint64_t> whole_count(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    // The test also holds for unsigned values, but those have returned above, so only signed ones
    // get here. A negative one falls through to nullopt.
    if (value->is_number_integer()) {
        const auto v = value->get<std::int64_t>();
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    if (value->is_number_float()) {
        const double v = value->get<double>();
        if (v >= 0 && v == static_cast<double>(static_cast<std::uint64_t>(v)) && v < 1.8e19)
            return static_cast<std::uint64_t>(v);
    }
    return std::nullopt;
}

// Unlike whole_count, this accepts negative integers and refuses floats: -3 is kept, 3.0 gives
// nullopt. An unsigned value above the int64 maximum is refused too, as it would wrap to a
// negative number.
std::optional<std::int64_t> signed_count(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

// Without a narrator the callers still collect their text; only the reporting falls away.
void narrate_message(const std::shared_ptr<Narrator>& narrator, std::string_view text) {
    if (narrator) narrator->narrate_llm_delta("message", text);
}

// ---- Claude Code ----

void raise_claude_usage(ModelCallUsage& call, const json& usage) {
    // Counts only grow. One message can report its usage several times, at its start, in deltas
    // and in its full form, so the largest report is kept and repeats are not added: output
    // reported as 1 and later as 250 ends as 250, not 251. An absent key leaves its count alone.
    auto raise = [&](const char* key, std::uint64_t& count) {
        if (auto v = whole_count(member(usage, key))) count = std::max(count, *v);
    };
    raise("input_tokens", call.input_tokens);
    raise("cache_creation_input_tokens", call.cache_creation_input_tokens);
    raise("cache_read_input_tokens", call.cache_read_input_tokens);
    raise("output_tokens", call.output_tokens);
}

// Opens a call the first time a message id is seen. The id stays in started_messages after the
// call closes, because the same message arrives both as stream events and as a full assistant
// message, and the second sighting must not count as another model call.
void start_claude_message(ClaudeStreamState& state, const std::string& id, const json& message) {
    if (state.started_messages.contains(id)) return;
    state.started_messages.insert(id);
    // A message that got no message_stop may still be open; closing it here saves its usage before
    // current_call is overwritten below.
    close_claude_message(state);
    ModelCallUsage call;
    if (auto model = string_at(message, "model")) {
        state.last_model = model;
        call.model = model;
    }
    call.started = SteadyClock::now();
    if (const json* usage = member(message, "usage")) raise_claude_usage(call, *usage);
    state.current_call = std::make_pair(id, std::move(call));
}

// The key, a message id and a block index, tells which stretch of text a piece belongs to. Pieces
// "Hel" and "lo" under one key give "Hello"; a piece under a different key goes after a blank
// line.
void append_claude_text(ClaudeStreamState& state, std::pair<std::string, std::int64_t> key, std::string_view text) {
    if (text.empty()) return;
    // The two flags differ when text_key is empty, at the start and after a tool call. The answer
    // then still gets its blank line if it holds text, while the narrator gets none, because a
    // tool already stands between the two texts there.
    const bool new_paragraph = !state.text_key || *state.text_key != key;
    const bool after_other = state.text_key && *state.text_key != key;
    if (after_other) {
        narrate_message(state.narrator, "\n\n" + std::string(text));
    } else {
        narrate_message(state.narrator, text);
    }
    if (new_paragraph && !state.answer.empty()) state.answer += "\n\n";
    state.answer.append(text);
    state.text_key = std::move(key);
}

}  // namespace

// Puts a text on one line for the tool log: each run of whitespace, newlines included, becomes a
// single space. The limit counts characters of the joined text, and the ellipsis of a cut text
// comes on top of it.
std::string join_command_line(std::string_view text) {
    std::string joined;
    for (auto piece : base::split_unicode_whitespace(text)) {
        // An empty piece would otherwise add a second space.
        if (piece.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined.append(piece);
    }
    if (base::char_count(joined) <= kCommandLinePreviewChars) return joined;
    std::string cut(base::truncate_chars(joined, kCommandLinePreviewChars));
    return cut + "…";
}

// Does nothing when no call is open. So message_stop, the next message, the result line and the
// end of the run can each call it, in any order, without counting a call twice.
void close_claude_message(ClaudeStreamState& state) {
    if (!state.current_call) return;
    // Moved out first, since the reset below destroys the stored call.
    ModelCallUsage call = std::move(state.current_call->second);
    state.current_call.reset();
    call.duration_ms = elapsed_ms(call.started);
    state.finished_calls.push_back(std::move(call));
}

// Handles the partial pieces of a message. Apart from message_start, no id is read from these
// events, so usage and text are credited to whichever call is open at that moment.
void parse_claude_stream_delta(ClaudeStreamState& state, const json& event) {
    const auto type = string_at(event, "type");
    if (!type) return;
    if (*type == "message_start") {
        const json* message = member(event, "message");
        if (!message) return;
        if (auto id = string_at(*message, "id")) start_claude_message(state, *id, *message);
    } else if (*type == "message_delta") {
        if (!state.current_call) return;
        if (const json* usage = member(event, "usage")) raise_claude_usage(state.current_call->second, *usage);
    } else if (*type == "message_stop") {
        close_claude_message(state);
    } else if (*type == "content_block_delta") {
        const json* delta = member(event, "delta");
        if (!delta) return;
        const auto delta_type = string_at(*delta, "type");
        // Comparing the optional with a text is false when the type is absent, so a delta without
        // one passes both branches.
        if (delta_type == "text_delta") {
            const auto text = string_at(*delta, "text");
            if (!text) return;
            // With no open call the id is empty: the text still reaches the answer, but no message
            // is marked as streamed.
            std::string id = state.current_call ? state.current_call->first : std::string();
            std::int64_t index = 0;
            // A missing, negative or too large index counts as block 0.
            if (auto i = whole_count(member(event, "index"));
                i && *i <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                index = static_cast<std::int64_t>(*i);
            // The mark keeps parse_claude_content_blocks from adding the same text again when the
            // full message arrives. It must be set before the next statement moves the id away.
            if (!id.empty()) state.streamed_messages.insert(id);
            append_claude_text(state, {std::move(id), index}, *text);
        } else if (delta_type == "thinking_delta") {
            // Reasoning is only narrated. It enters neither the answer nor text_key, so it does
            // not break a paragraph.
            if (auto thinking = string_at(*delta, "thinking"); thinking && state.narrator)
                state.narrator->narrate_llm_delta("reasoning", *thinking);
        }
    }
}

// Reads a message in its full form. Tool calls are taken from here alone, as the stream events'
// handler passes them over, while text is taken only if it was not streamed before. A message id
// may come again with further blocks; start_claude_message then changes nothing.
void parse_claude_content_blocks(ClaudeStreamState& state, const json& message) {
    const auto id = string_at(message, "id");
    if (!id) return;
    start_claude_message(state, *id, message);
    // False when the message has been closed already, by its message_stop or by a newer message.
    // Its usage then stays as it was, and its tools count in the state's total but in no leg.
    const bool current = state.current_call && state.current_call->first == *id;
    if (current)
        if (const json* usage = member(message, "usage")) raise_claude_usage(state.current_call->second, *usage);
    const json* content = member(message, "content");
    if (!content || !content->is_array()) return;
    for (const auto& block : *content) {
        const auto type = string_at(block, "type");
        if (type == "tool_use") {
            const auto tool_id = string_at(block, "id");
            const auto name = string_at(block, "name");
            // A repeat of a call still in flight is skipped, or it would be counted twice and its
            // clock would start again.
            if (!tool_id || !name || state.tools_in_flight.contains(*tool_id)) continue;
            // Ends the paragraph, so text after the tool starts a new one even under the same key.
            state.text_key.reset();
            ++state.tool_calls;
            if (state.current_call && state.current_call->first == *id) ++state.current_call->second.tool_count;
            state.tools_in_flight[*tool_id] = {*name, SteadyClock::now()};
            const json* input = member(block, "input");
            // A call without input is logged as the JSON word null.
            const std::string input_text = input ? compact(*input) : std::string("null");
            state.tool_trace.push_back(fmt::format("→ {}({})", *name, join_command_line(input_text)));
            if (state.narrator) state.narrator->narrate_tool_started(*tool_id, *name, input_text);
        } else if (type == "text") {
            const auto text = string_at(block, "text");
            if (!text || state.streamed_messages.contains(*id)) continue;
            ++state.text_blocks;
            // A full block has no stream index, so the complement of the running count stands in
            // for one: with a signed counter, 1 becomes -2 and 2 becomes -3. Such keys cannot meet
            // those of streamed blocks, whose indexes start at 0, and each block gets its own
            // paragraph.
            append_claude_text(state, {*id, ~state.text_blocks}, *text);
        }
    }
}

// Pairs results with started calls by id. A result whose id is unknown, or whose call was answered
// before, is dropped, since the first result removes the entry.
void parse_claude_tool_result(ClaudeStreamState& state, const json& message) {
    const json* content = member(message, "content");
    if (!content || !content->is_array()) return;
    for (const auto& block : *content) {
        if (string_at(block, "type") != "tool_result") continue;
        const auto tool_id = string_at(block, "tool_use_id");
        if (!tool_id) continue;
        auto it = state.tools_in_flight.find(*tool_id);
        if (it == state.tools_in_flight.end()) continue;
        // Copies both values, because the erase below destroys the entry they come from.
        const auto [name, started] = it->second;
        state.tools_in_flight.erase(it);
        state.text_key.reset();
        std::string text;
        // The content is either one string or a list of items. A list is joined line by line, so a
        // text "a", an image and a text "b" give the three lines a, [image] and b; items of other
        // types are left out. Missing content gives an empty text.
        if (const json* result = member(block, "content")) {
            if (result->is_string()) {
                text = result->get<std::string>();
            } else if (result->is_array()) {
                std::vector<std::string> parts;
                for (const auto& item : *result) {
                    const auto item_type = string_at(item, "type");
                    if (item_type == "text") {
                        if (auto t = string_at(item, "text")) parts.push_back(*t);
                    } else if (item_type == "image") {
                        parts.push_back("[image]");
                    }
                }
                text = fmt::format("{}", fmt::join(parts, "\n"));
            }
        }
        state.tool_trace.push_back(fmt::format("← {}: {}", name, join_command_line(text)));
        // Only a JSON true marks the tool as failed; an absent flag or another type counts as no
        // error.
        const json* is_error = member(block, "is_error");
        if (state.narrator)
            state.narrator->narrate_tool_finished(
                *tool_id, name, text, is_error && is_error->is_boolean() && is_error->get<bool>(), elapsed_ms(started));
    }
}

// Fixes the run's final text and settles its cost. The open call is closed first so that it is
// among finished_calls when the cost is shared out.
void parse_claude_result(ClaudeStreamState& state, const json& line) {
    close_claude_message(state);
    std::optional<std::string> result_text;
    // A result of nothing but whitespace counts as none; any other is kept untrimmed.
    if (auto r = string_at(line, "result"); r && !base::trim_unicode_whitespace(*r).empty()) result_text = r;
    const std::string subtype = string_at(line, "subtype").value_or("success");
    const json* is_error = member(line, "is_error");
    // A subtype other than success decides before is_error is looked at, and its text replaces any
    // result. Subtype error_max_turns with errors "a" and "b" gives "run ended: error_max_turns:
    // a; b"; without errors the text ends after the subtype.
    if (subtype != "success") {
        std::vector<std::string> errors;
        if (const json* list = member(line, "errors"); list && list->is_array())
            for (const auto& e : *list)
                if (e.is_string())
                    if (auto t = base::trim_unicode_whitespace(e.get_ref<const std::string&>()); !t.empty())
                        errors.emplace_back(t);
        state.result = errors.empty() ? fmt::format("run ended: {}", subtype)
                                      : fmt::format("run ended: {}: {}", subtype, fmt::join(errors, "; "));
    } else if (is_error && is_error->is_boolean() && is_error->get<bool>()) {
        std::string text = result_text ? std::string(base::trim_unicode_whitespace(*result_text))
                                       : std::string("Claude Code reported an error");
        // "Overloaded" with status 529 becomes "Overloaded (HTTP 529)".
        if (auto status = signed_count(member(line, "api_error_status")))
            text = fmt::format("{} (HTTP {})", text, *status);
        state.result = std::move(text);
    } else {
        // An empty text is stored here too. The end of the run tests only whether a result is
        // present, so it takes precedence over the streamed answer.
        state.result = result_text.value_or("");
    }
    const json* cost = member(line, "total_cost_usd");
    if (cost && cost->is_number()) {
        state.total_cost = cost->get<double>();
        apportion_claude_cost(state, state.total_cost);
    } else {
        // The finished calls must still become legs; their cost just stays unset.
        apportion_claude_cost(state, std::nullopt);
    }
}

// Turns the finished calls into leg records and divides among them what the run's cost has risen
// by. `cost` is a running total, not the price of these calls. With no finished calls the function
// returns before it touches highest_total_cost, so the rise is not lost but falls to the next
// batch.
void apportion_claude_cost(ClaudeStreamState& state, std::optional<double> cost) {
    if (state.finished_calls.empty()) return;
    // Emptying the list here keeps a later call, such as the one at the end of the run, from
    // reporting the same calls again.
    std::vector<ModelCallUsage> calls = std::exchange(state.finished_calls, {});
    std::vector<std::optional<double>> shares(calls.size());
    if (cost) {
        const double before = state.highest_total_cost;
        // With a highest total of 0.10, a cost of 0.25 gives a rise of 0.15. A cost of 0.08 gives
        // a rise of 0 and leaves the highest total at 0.10, so no share is negative.
        state.highest_total_cost = std::max(before, *cost);
        const double rise = *cost - before > 0 ? *cost - before : 0.0;
        std::vector<double> weights;
        double sum = 0;
        for (const auto& c : calls) {
            // Weighs tokens relative to plain input: cache writes count 1.25, cache reads 0.1 and
            // output 5. A call with 1000 input, 2000 cache read and 200 output tokens weighs 1000
            // + 200 + 1000 = 2200.
            const double w =
                static_cast<double>(c.input_tokens) + 1.25 * static_cast<double>(c.cache_creation_input_tokens) +
                0.1 * static_cast<double>(c.cache_read_input_tokens) + 5.0 * static_cast<double>(c.output_tokens);
            weights.push_back(w);
            sum += w;
        }
        double others = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            shares[i] = sum > 0 ? weights[i] * rise / sum : 0.0;
            if (i + 1 < calls.size()) others += *shares[i];
        }
        // The last call takes what the others left instead of its own rounded share, so the shares
        // add up to the rise. With weights 1 and 3 and a rise of 0.40, the first gets 0.10 and the
        // last 0.30. If all weights are 0, the last gets the whole rise.
        shares.back() = rise - others;
    }
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const auto& c = calls[i];
        // Claude reports cached tokens apart from input_tokens, so the full input is the sum: 10
        // plain, 200 written and 3000 read give 3210. The 3000 also appear in the leg's cache
        // field, as a part of that sum and not on top of it.
        const std::uint64_t input = c.input_tokens + c.cache_creation_input_tokens + c.cache_read_input_tokens;
        state.input_tokens += input;
        state.output_tokens += c.output_tokens;
        state.cache_read_tokens += c.cache_read_input_tokens;
        relay::LegRecord leg;
        // Steps start at 0 and run on across batches, as model_calls serves both as the count and
        // as the next number.
        leg.step = state.model_calls++;
        leg.model = c.model ? c.model : state.init_model;
        leg.input_tokens = input;
        leg.output_tokens = c.output_tokens;
        leg.cache_read_input_tokens = c.cache_read_input_tokens;
        leg.total_cost_usd = shares[i];
        leg.tool_count = c.tool_count;
        leg.duration_ms = c.duration_ms;
        if (state.narrator) state.narrator->narrate_leg_finished(leg);
    }
}

// Parses before taking the lock. A line that is not a JSON object is passed over, so stray output
// does not disturb the stream.
void handle_claude_stream_line(ClaudeStreamState& state, std::string_view line) {
    auto parsed = base::parse_json(line);
    if (!parsed || !parsed->is_object()) return;
    const json& object = *parsed;
    std::lock_guard lock(state.mutex);
    // Such a line belongs to a subagent that a tool call started. Reading it would mix the
    // subagent's text, tools and tokens into those of the main run.
    if (const json* parent = member(object, "parent_tool_use_id"); parent && !parent->is_null()) return;
    const auto type = string_at(object, "type");
    if (!type) return;
    // Claude Code sends tool results back to the model as user messages, so they are found here.
    if (*type == "user") {
        if (const json* m = member(object, "message")) parse_claude_tool_result(state, *m);
    } else if (*type == "assistant") {
        if (const json* m = member(object, "message")) parse_claude_content_blocks(state, *m);
    } else if (*type == "stream_event") {
        if (const json* e = member(object, "event")) parse_claude_stream_delta(state, *e);
    } else if (*type == "result") {
        parse_claude_result(state, object);
    } else if (*type == "system" && string_at(object, "subtype") == "init") {
        // Used for legs whose call names no model, and for the usage line when no message named
        // one.
        state.init_model = string_at(object, "model");
    }
}

// ---- the agent runner ----

namespace {

// On Linux only these programs are read-only by nature; aliases of other
// platforms' shells name other programs here (or none) and are not approved.
constexpr std::string_view kReadOnlyPrograms[] = {"cat", "ls", "dir", "pwd", "rg", "type"};
// ripgrep's options whose value is a program it runs: the preprocessor of
// every file searched, and the program that names the host for hyperlinks.
constexpr std::string_view kProgramOptions[] = {"--pre", "--hostname-bin"};

// The path with its longest existing prefix resolved through links, so a
// link inside the working folder cannot carry a write outside it.
std::optional<std::filesystem::path> canonical_prefix(const std::filesystem::path& path) {
    // A path that climbs above its start gives nullopt, which auto_approves treats as a refusal.
    auto normal = normalize_path_lexically(path);
    if (!normal) return std::nullopt;
    std::filesystem::path existing = *normal;
    std::vector<std::filesystem::path> rest;
    std::error_code ec;
    // Takes names off the end until something exists. For /work/new/a.txt with only /work on disk,
    // `rest` holds a.txt and then new, and `existing` ends as /work.
    while (!existing.empty() && !std::filesystem::exists(existing, ec)) {
        if (existing == existing.root_path() || !existing.has_relative_path()) break;
        rest.push_back(existing.filename());
        existing = existing.parent_path();
    }
    std::filesystem::path resolved = std::filesystem::canonical(existing, ec);
    if (ec) resolved = existing;
    // `rest` was filled from the end of the path, so it is put back in reverse: new, then a.txt.
    for (auto it = rest.rbegin(); it != rest.rend(); ++it) resolved /= *it;
    return normalize_path_lexically(resolved);
}

// Compares whole components, not characters, so /work2 is not inside /work although its text
// begins the same. A folder lies inside itself. Both paths must be normalized beforehand, because
// a .. would be compared as an ordinary name.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

}  // namespace

// Works on the text alone, without reading the disk or following links. /a/./b/../c gives /a/c. A
// .. with nothing left to remove gives nullopt, so both /a/../../b and ../x are refused instead of
// stopping at the root.
std::optional<std::filesystem::path> normalize_path_lexically(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> parts;
    std::filesystem::path prefix = path.root_path();
    for (const auto& part : path.relative_path()) {
        if (part == "." || part.empty()) continue;
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::filesystem::path out = prefix;
    for (const auto& part : parts) out /= part;
    return out;
}

// Holds when every part of a pipeline starts with a listed program and nothing in the text lets
// the shell do more. "rg foo src | cat" passes, "cat a > b" fails on the >, and "cat a | sh" fails
// on sh.
bool is_read_only_command(std::string_view command) {
    const std::string_view trimmed = base::trim_unicode_whitespace(command);
    if (trimmed.empty()) return false;
    // These characters chain, substitute, redirect or expand, and are refused wherever they stand,
    // even inside quotes. A harmless search for "a$" is therefore refused as well.
    if (trimmed.find_first_of("\n\r$&();<>`{}") != std::string_view::npos) return false;
    // The words as the shell hands them over, its quotes and backslashes gone
    // ("--pr\e" and "'--pr''e'" are "--pre"), must name none of ripgrep's
    // options that start another program.
    std::string unquoted;
    for (char c : trimmed)
        if (c != '\'' && c != '"' && c != '\\') unquoted.push_back(c);
    // Looks for the option anywhere in the text, so longer words that contain it, such as
    // --pretty, are refused too.
    for (std::string_view starts : kProgramOptions)
        if (unquoted.find(starts) != std::string::npos) return false;
    std::size_t start = 0;
    for (;;) {
        // Quotes are not respected here: rg "a|b" is split into two parts, and the second,
        // starting with b, names no listed program, so the command is refused.
        const std::size_t bar = trimmed.find('|', start);
        const std::string_view segment = trimmed.substr(start, bar == std::string_view::npos ? bar : bar - start);
        const auto words = base::split_unicode_whitespace(segment);
        std::string_view first;
        for (auto w : words)
            if (!w.empty()) {
                first = w;
                break;
            }
        first = base::trim_chars(first, "'\"");
        // Covers the empty part between the two bars of || and the one after a trailing bar.
        if (first.empty()) return false;
        // The name must match exactly, so /bin/cat is not accepted for cat.
        if (std::find(std::begin(kReadOnlyPrograms), std::end(kReadOnlyPrograms), first) == std::end(kReadOnlyPrograms))
            return false;
        if (bar == std::string_view::npos) return true;
        start = bar + 1;
    }
}

// Answers a permission request by rule. Yes is given in bypassPermissions mode, for a read-only
// shell command for which reaches_studio_data is false, and in acceptEdits mode for a write inside
// the working folder. All else, unknown classes and modes included, gets no.
bool auto_approves(const PermissionPolicy& policy, std::string_view permission_class, const json& input) {
    if (policy.mode == "bypassPermissions") return true;
    if (permission_class == "shell") {
        // The folder the command runs in: the one the agent names (relative
        // to the working folder), else the working folder. A relative one
        // with no working folder to start from is nowhere known.
        std::optional<std::filesystem::path> folder = policy.work_folder;
        if (auto cwd = string_at(input, "cwd"); cwd && !cwd->empty()) {
            if (std::filesystem::path(*cwd).is_relative() && !folder) return false;
            // Joining lets an absolute cwd replace the folder: under /work, "sub" gives /work/sub,
            // but "/tmp" gives /tmp.
            folder = folder ? *folder / *cwd : std::filesystem::path(*cwd);
        }
        if (auto command = string_at(input, "command");
            command && is_read_only_command(*command) && !reaches_studio_data(*command, folder, policy.run_folder))
            return true;
    }
    if (policy.mode == "acceptEdits" && permission_class == "write" && policy.work_folder) {
        const auto path = string_at(input, "path");
        if (!path) return false;
        // Folder and target are resolved in the same way. If the working folder is itself a link,
        // comparing its unresolved name with a resolved target would refuse every write.
        const auto folder = canonical_prefix(*policy.work_folder);
        // An absolute path replaces the folder in this join, so it has to pass the lies_inside
        // test by its own location.
        const auto target = canonical_prefix(*policy.work_folder / *path);
        if (!folder || !target || !lies_inside(*target, *folder)) return false;
        // Git's and Claude Code's own folders are not the task's to change:
        // git's configuration and hooks, and the settings that a Claude Code
        // task run here loads, name programs that they run.
        for (const auto& part : target->lexically_relative(*folder))
            if (part == ".git" || part == ".claude") return false;
        return true;
    }
    return false;
}

// First closes a message that got no stream_end. The empty text then marks a message as open,
// which nullopt does not.
void CodexStreamState::start_message() {
    finish_message();
    current_message = std::string();
}

// Adds a piece to the open message and to the transcript, opening a message if no stream_start
// came. The first text of a message is set off from the transcript so far by a blank line; later
// pieces follow directly.
void CodexStreamState::add_message_text(std::string_view piece) {
    if (piece.empty()) return;
    const bool had_text = current_message && !current_message->empty();
    if (!current_message) current_message = std::string();
    current_message->append(piece);
    if (had_text) {
        transcript.append(piece);
        narrate_message(narrator, piece);
    } else {
        if (!transcript.empty()) transcript += "\n\n";
        transcript.append(piece);
        // The narrator gets the blank line only if text came since the last tool call, whereas the
        // transcript has it between messages in either case.
        narrate_message(narrator, text_since_tool ? "\n\n" + std::string(piece) : std::string(piece));
    }
    text_since_tool = true;
}

// The exchange leaves no open message, so calling this twice adds nothing the second time. Blank
// messages are dropped, so final_answer does not pick one from the list.
void CodexStreamState::finish_message() {
    auto message = std::exchange(current_message, std::nullopt);
    if (message && !base::trim_unicode_whitespace(*message).empty()) messages.push_back(std::move(*message));
}

// Gives the last message with text, not the whole conversation: after "Looking" and then "Done" it
// is "Done". A message still open comes before the finished ones.
std::string CodexStreamState::final_answer() const {
    if (current_message && !base::trim_unicode_whitespace(*current_message).empty())
        return std::string(base::trim_unicode_whitespace(*current_message));
    if (!messages.empty()) return std::string(base::trim_unicode_whitespace(messages.back()));
    return std::string(base::trim_unicode_whitespace(transcript));
}

// A tool call ends the message before it, so the text after it becomes a message of its own and a
// candidate for final_answer. A start without id or name, or with an id already open, changes
// nothing.
void CodexStreamState::on_tool_start(const json& event) {
    const auto tool_id = string_at(event, "tool_id");
    const auto name = string_at(event, "name");
    if (!tool_id || !name || open_tools.contains(*tool_id)) return;
    finish_message();
    text_since_tool = false;
    ++tool_calls;
    open_tools[*tool_id] = {*name, SteadyClock::now()};
    const json* input = member(event, "input");
    const std::string input_text = input ? compact(*input) : std::string("null");
    tool_log.push_back(fmt::format("→ {}({})", *name, join_command_line(input_text)));
    if (narrator) narrator->narrate_tool_started(*tool_id, *name, input_text);
}

void CodexStreamState::on_tool_result(const json& event) {
    const auto tool_id = string_at(event, "tool_id");
    if (!tool_id) return;
    auto it = open_tools.find(*tool_id);
    if (it == open_tools.end()) return;
    // Copied because the erase below destroys the entry; a second result for the same id then
    // finds nothing and is ignored.
    const auto [name, started] = it->second;
    open_tools.erase(it);
    std::string output;
    // A string is taken as it is, without JSON quotes; other values are written as compact JSON,
    // and null counts as no output.
    if (const json* value = member(event, "output"); value && !value->is_null())
        output = value->is_string() ? value->get<std::string>() : compact(*value);
    tool_log.push_back(fmt::format("← {}: {}", name, join_command_line(output)));
    const json* is_error = member(event, "is_error");
    if (narrator)
        narrator->narrate_tool_finished(
            *tool_id, name, output, is_error && is_error->is_boolean() && is_error->get<bool>(), elapsed_ms(started));
}

// Only the first usage event counts. It gives the run's single leg, step 0, which carries the tool
// calls counted up to that moment.
void CodexStreamState::on_usage(const json& event) {
    if (usage_seen) return;
    usage_seen = true;
    const std::int64_t cache = signed_count(member(event, "cache_read_input_tokens")).value_or(0);
    const std::int64_t input = signed_count(member(event, "input_tokens")).value_or(0);
    const std::int64_t output = signed_count(member(event, "output_tokens")).value_or(0);
    const auto total = signed_count(member(event, "total_tokens"));
    const auto reasoning = signed_count(member(event, "reasoning_tokens"));
    if (auto m = string_at(event, "model")) model = m;
    // Cached tokens are taken as separate from input_tokens: 300 cached and 50 others give an
    // input of 350.
    input_tokens = cache + input;
    output_tokens = output;
    cache_read_tokens = cache;
    relay::LegRecord leg;
    leg.step = 0;
    leg.model = model;
    // Negative counts are raised to 0 before the cast, which would otherwise make them huge.
    leg.input_tokens = static_cast<std::uint64_t>(std::max<std::int64_t>(input_tokens, 0));
    leg.output_tokens = static_cast<std::uint64_t>(std::max<std::int64_t>(output_tokens, 0));
    leg.cache_read_input_tokens = static_cast<std::uint64_t>(std::max<std::int64_t>(cache_read_tokens, 0));
    leg.tool_count = tool_calls;
    leg.duration_ms = elapsed_ms(started_at);
    // These two stay unset when absent or negative, so an unknown count can be told from 0.
    if (total && *total >= 0) leg.total_tokens = static_cast<std::uint64_t>(*total);
    if (reasoning && *reasoning >= 0) leg.reasoning_tokens = static_cast<std::uint64_t>(*reasoning);
    if (narrator) narrator->narrate_leg_finished(leg);
}

// Judges the request and notes a refusal even when there is no queue to answer through. A request
// without an id is dropped, as an answer could not name it.
void CodexStreamState::on_permission_request(const json& event, tasks::RunInputQueue* input) {
    const auto request_id = string_at(event, "request_id");
    if (!request_id) return;
    const std::string permission_class = string_at(event, "permission_class").value_or("");
    const json* request_input = member(event, "input");
    // A request without input is judged as JSON null, in which no command or path is found, so
    // only bypassPermissions lets it through.
    const json input_value = request_input ? *request_input : json();
    const bool allow = auto_approves(permission_policy, permission_class, input_value);
    if (!allow) {
        std::string detail = string_at(input_value, "command").value_or(string_at(input_value, "path").value_or(""));
        refusals.push_back(fmt::format("{}: {}", permission_class, join_command_line(detail)));
    }
    if (input) {
        // One JSON object on a line of its own; the newline ends the message. The outcome of the
        // send is not looked at.
        const json answer = {{"allow", allow}, {"op", "permission"}, {"request_id", *request_id}};
        (void)input->send(compact(answer) + "\n");
    }
}

namespace {

// Accepts lines in the form of server-sent events. Blank lines, other fields and data that is not
// JSON all give nullopt and are skipped by the callers.
std::optional<json> data_line(std::string_view line) {
    if (!line.starts_with("data:")) return std::nullopt;
    auto parsed = base::parse_json(base::trim_unicode_whitespace(line.substr(5)));
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

}  // namespace

// Most lines name their kind in `event`; run_start is told by its `type` and so is looked for
// first. Unknown events are passed over. `input` may be null, and permission requests then go
// unanswered.
void handle_runner_stream_line(CodexStreamState& state, tasks::RunInputQueue* input, std::string_view line) {
    std::lock_guard lock(state.mutex);
    auto parsed = data_line(line);
    if (!parsed) return;
    const json& object = *parsed;
    if (string_at(object, "type") == "run_start") {
        if (auto m = string_at(object, "model")) state.model = m;
        return;
    }
    const auto event = string_at(object, "event");
    if (!event) return;
    const auto stream_type = string_at(object, "stream_type");
    if (*event == "delta") {
        if (stream_type == "message") {
            state.add_message_text(string_at(object, "content").value_or(""));
        } else if (stream_type == "reasoning") {
            if (auto c = string_at(object, "content"); c && state.narrator)
                state.narrator->narrate_llm_delta("reasoning", *c);
        }
    } else if (*event == "stream_start") {
        if (stream_type == "message") state.start_message();
    } else if (*event == "stream_end") {
        if (stream_type == "message") state.finish_message();
    } else if (*event == "tool_start") {
        state.on_tool_start(object);
    } else if (*event == "tool_result") {
        state.on_tool_result(object);
    } else if (*event == "usage") {
        state.on_usage(object);
    } else if (*event == "error") {
        // A later error replaces an earlier one. Once set, it makes CodexRunHandle::wait report
        // the run as errored even if the process exits well.
        state.error = string_at(object, "message").value_or("the run failed");
    } else if (*event == "run_notice") {
        const auto level = string_at(object, "level");
        if (level == "error" || level == "warning")
            state.notices.push_back(
                fmt::format("{}: {}", string_at(object, "title").value_or(""), string_at(object, "text").value_or("")));
    } else if (*event == "run_complete") {
        state.finish_message();
        // Without this flag, a runner that exits with success is still treated as having stopped
        // early.
        state.turn_complete = true;
    } else if (*event == "permission_request") {
        state.on_permission_request(object, input);
    }
}

// Keeps only the message text, joined without separators, and the last error. Tools, usage and
// reasoning in the stream are ignored, as the sleep needs one reply text.
void handle_sleep_stream_line(SleepStreamState& state, std::string_view line) {
    auto parsed = data_line(line);
    if (!parsed) return;
    std::lock_guard lock(state.mutex);
    const auto event = string_at(*parsed, "event");
    if (event == "delta" && string_at(*parsed, "stream_type") == "message") {
        if (auto c = string_at(*parsed, "content")) state.text += *c;
    } else if (event == "error") {
        state.error = string_at(*parsed, "message").value_or("the sleep's Codex failed");
    }
}

}  // namespace quorvane::vizede
