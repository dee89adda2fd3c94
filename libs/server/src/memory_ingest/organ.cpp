/*
 * Sends a conversation's turns to the memory server and follows the event stream it answers with
 * until an outcome or a failure arrives. organ_exchange builds the request, SleepStreamReader cuts
 * the chunks into JSON values, and parse_sleep_event gives those a type. Progress events go
 * through apply_sleep_progress into the job slot and are announced at a limited rate, while a
 * complete or error event ends the exchange. guarded_address decides whether the account token
 * goes along.
 */
#include "quorvane/server/memory_ingest/organ.hpp"

#include <algorithm>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/server/memory_ingest/memory_server_errors.hpp"
#include "quorvane/server/common/clock.hpp"

namespace quorvane::server {

namespace {

// Limit on what fetch_existing_memories returns; rows beyond it are still checked but not kept.
constexpr std::size_t kMostExisting = 200;
// Least time between two announcements in organ_exchange, which the start of carving does not wait
// for.
constexpr auto kAnnounceEvery = std::chrono::milliseconds(400);

// A count is a non-negative integer; fractions and negatives read as absent.
std::optional<std::uint64_t> count_of(const base::OrderedJson& value) {
    // The JSON library stores a parsed 7 as unsigned, but a number put in from a signed C++ value
    // as signed, so both forms are accepted.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// Lenient reading for progress events, where an odd count becomes 0 and the event is kept. Results
// go through strict_count instead.
std::uint64_t count_or_zero(const base::OrderedJson& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return 0;
    return count_of(*it).value_or(0);
}

// Strict reading inside a complete event: a present count must be one.
bool strict_count(const base::OrderedJson& object, const char* key, std::uint64_t& out) {
    auto it = object.find(key);
    // Absent and null leave out as the caller set it.
    if (it == object.end() || it->is_null()) return true;
    auto value = count_of(*it);
    if (!value) return false;
    out = *value;
    return true;
}

// One bad count rejects the whole usage. A carving event then goes on without usage, but
// read_outcome rejects its entire event.
std::optional<SleepUsage> read_usage(const base::OrderedJson& value) {
    if (!value.is_object()) return std::nullopt;
    SleepUsage usage;
    if (!strict_count(value, "input_tokens", usage.input_tokens) ||
        !strict_count(value, "output_tokens", usage.output_tokens) ||
        !strict_count(value, "reasoning_tokens", usage.reasoning_tokens))
        return std::nullopt;
    return usage;
}

// May already have added names to out when it returns false, so the caller must then discard out,
// as read_outcome does.
bool read_names(const base::OrderedJson& object, const char* key, std::vector<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_array()) return false;
    for (const auto& name : *it) {
        if (!name.is_string()) return false;
        out.push_back(name.get<std::string>());
    }
    return true;
}

std::optional<SleepOutcome> read_outcome(const base::OrderedJson& value) {
    SleepOutcome outcome;
    if (!strict_count(value, "created", outcome.created) || !strict_count(value, "updated", outcome.updated) ||
        !strict_count(value, "dropped", outcome.dropped) || !read_names(value, "memories", outcome.memories) ||
        !read_names(value, "protected_names", outcome.protected_names))
        return std::nullopt;
    if (auto it = value.find("usage"); it != value.end() && !it->is_null()) {
        outcome.usage = read_usage(*it);
        if (!outcome.usage) return std::nullopt;
    }
    return outcome;
}

std::optional<std::string> text_member(const base::OrderedJson& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// The object holds api_key as plain text, because organ_exchange sends it in the request body as
// custom_model. An unset protocol is left out, not written as null.
void to_json(base::OrderedJson& out, const CustomModelBinding& binding) {
    out = base::OrderedJson::object();
    out["base_url"] = binding.base_url;
    out["api_key"] = binding.api_key;
    out["model_id"] = binding.model_id;
    if (binding.protocol) out["protocol"] = *binding.protocol;
}

CustomModelBinding custom_model_binding(const SeatModel& seat) {
    return CustomModelBinding{seat.base_url, seat.api_key, seat.model, seat.protocol};
}

// nullopt means pass this event over, not end the exchange. That covers unknown types, stages
// other than carving, and a complete event whose members do not read strictly.
std::optional<SleepEvent> parse_sleep_event(const base::OrderedJson& value) {
    if (!value.is_object()) return std::nullopt;
    const auto type = text_member(value, "type");
    if (!type) return std::nullopt;
    if (*type == "stage") {
        if (text_member(value, "stage") != std::optional<std::string>("carving")) return std::nullopt;
        SleepCarving carving;
        carving.total = count_or_zero(value, "total");
        if (auto it = value.find("usage"); it != value.end()) carving.usage = read_usage(*it);
        return carving;
    }
    if (*type == "carved") {
        return SleepCarved{text_member(value, "name").value_or(""), count_or_zero(value, "done"),
                           count_or_zero(value, "total")};
    }
    if (*type == "distilling") {
        SleepDistilling distilling;
        distilling.answer_chars = count_or_zero(value, "answer_chars");
        distilling.thought_chars = count_or_zero(value, "thought_chars");
        distilling.prompt_tokens = count_or_zero(value, "prompt_tokens");
        // Both kinds count as output: 30 answer tokens and 70 thought tokens give 100.
        distilling.output_tokens = count_or_zero(value, "answer_tokens") + count_or_zero(value, "thought_tokens");
        // Clamped before the cast to 8 bits. A missing or zero attempt reads as 1, and 300, which
        // the cast alone would turn into 44, reads as 9.
        distilling.attempt =
            static_cast<std::uint8_t>(std::clamp<std::uint64_t>(count_or_zero(value, "attempt"), 1, 9));
        distilling.reason = text_member(value, "reason");
        return distilling;
    }
    if (*type == "complete") {
        auto outcome = read_outcome(value);
        if (!outcome) return std::nullopt;
        return std::move(*outcome);
    }
    if (*type == "error") return SleepFailed{text_member(value, "detail").value_or("sleep failed")};
    return std::nullopt;
}

// Takes the most specific text there is: the plan limit message for a 402 with that code, then
// detail as a string, then the message inside detail, and last the bare status, such as HTTP 500.
Error memory_server_failure(int status, const base::OrderedJson& body) {
    const std::string plain = "HTTP " + std::to_string(status);
    const base::OrderedJson* detail = nullptr;
    if (body.is_object()) {
        if (auto it = body.find("detail"); it != body.end()) detail = &*it;
    }
    if (status == 402 && detail && detail->is_object() &&
        text_member(*detail, "code") == std::optional<std::string>("plan_limit")) {
        return plan_limit_failure(text_member(*detail, "message").value_or("the plan's memory is full"));
    }
    if (!detail) return sleep_failure(plain);
    if (detail->is_string()) return sleep_failure(detail->get<std::string>());
    if (detail->is_object()) {
        if (auto message = text_member(*detail, "message")) return sleep_failure(*message);
    }
    return sleep_failure(plain);
}

// A blank line ends an event, and a chunk can stop in the middle of one. The unfinished tail stays
// in buffer_, so half an event returns nothing until the push that brings its blank line. One
// reader therefore serves one stream.
std::vector<base::OrderedJson> SleepStreamReader::push(std::string_view text) {
    buffer_ += text;
    std::vector<base::OrderedJson> events;
    for (auto end = buffer_.find("\n\n"); end != std::string::npos; end = buffer_.find("\n\n")) {
        const std::string block = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        std::string_view rest = block;
        while (!rest.empty()) {
            const auto line_end = rest.find('\n');
            std::string_view line = rest.substr(0, line_end);
            rest = line_end == std::string_view::npos ? std::string_view{} : rest.substr(line_end + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            // Other stream fields are skipped. Each data line is parsed as a JSON value of its
            // own, and one that does not parse is dropped without ending the stream.
            if (!line.starts_with("data:")) continue;
            auto parsed = base::parse_ordered_json(base::trim_unicode_whitespace(line.substr(5)));
            if (parsed) events.push_back(std::move(*parsed));
        }
    }
    return events;
}

// All changes and the new estimate are made inside one update, so a snapshot sees them together.
// Nothing happens if the job was replaced or has no current conversation.
void apply_sleep_progress(IngestJobSlot& slot, const std::string& job_id, const SleepEvent& event, std::int64_t now) {
    (void)slot.update(job_id, [&](IngestJob& job) {
        if (!job.current) return;
        auto& current = *job.current;
        if (const auto* d = std::get_if<SleepDistilling>(&event)) {
            // Compared before the counts are overwritten, so an event that repeats the same counts
            // does not pass for new output.
            if (d->answer_chars != current.answer_chars || d->thought_chars != current.thought_chars)
                current.last_output_ms = now;
            current.answer_chars = d->answer_chars;
            current.thought_chars = d->thought_chars;
            current.attempt = d->attempt;
            // A missing reason or a zero prompt estimate keeps the earlier value, while the counts
            // around them are overwritten each time.
            if (d->reason) current.retry_reason = d->reason;
            if (d->prompt_tokens != 0) current.prompt_tokens_est = d->prompt_tokens;
            current.typed_tokens_est = d->output_tokens;
        } else if (const auto* c = std::get_if<SleepCarving>(&event)) {
            // From this phase on, recompute_live_estimate adds input_tokens and output_tokens as
            // they are, so the usage is stored in the same update as the phase.
            current.phase = IngestPhase::Carving;
            current.since_ms = now;
            current.carved_total = c->total;
            current.carved_done = 0;
            if (c->usage) {
                current.input_tokens = c->usage->input_tokens;
                current.output_tokens = c->usage->output_tokens;
            }
        } else if (const auto* m = std::get_if<SleepCarved>(&event)) {
            current.carved_done = m->done;
            current.carved_total = m->total;
            current.last_memory = m->name;
            current.last_output_ms = now;
        }
        recompute_live_estimate(job);
    });
}

// A token that may not go to this base URL is dropped and the address is still returned, so the
// request is made without it.
MemoryServiceAddress guarded_address(std::string base_url, std::optional<std::string> token) {
    if (token && !core::account_token_may_travel_to(base_url)) token.reset();
    return MemoryServiceAddress{std::move(base_url), std::move(token)};
}

// Gives no error: a failed request, a body that is not an array, or a single row without a name
// returns an empty list, even if earlier rows were good.
std::vector<ExistingMemory> fetch_existing_memories(const MemoryServiceAddress& address, std::string_view agent_id) {
    auto request = account_api_request(address, "GET", memory_path("/agents/{}/memories", {agent_id}));
    auto response = memory_service_client().send(request);
    if (!response || !response->ok()) return {};
    auto parsed = base::parse_ordered_json(response->body);
    if (!parsed || !parsed->is_array()) return {};
    std::vector<ExistingMemory> memories;
    for (const auto& row : *parsed) {
        if (!row.is_object()) return {};
        auto name = text_member(row, "name");
        if (!name) return {};
        auto archived = row.find("archived_at");
        // Archived rows are passed over before the count, so they take none of the 200 places.
        if (archived != row.end() && !archived->is_null()) continue;
        if (memories.size() < kMostExisting)
            memories.push_back(ExistingMemory{*name, text_member(row, "description").value_or("")});
    }
    return memories;
}

// items, binding, existing and address must be set and must outlive the call. progress.slot may be
// null, and then the exchange runs without recording or announcing progress.
Result<SleepOutcome> organ_exchange(const SleepExchange& exchange, const ExchangeProgress& progress,
                                    const net::CancelToken* cancel) {
    base::OrderedJson body = base::OrderedJson::object();
    base::OrderedJson turns = base::OrderedJson::array();
    for (const auto& item : *exchange.items) {
        base::OrderedJson turn = base::OrderedJson::object();
        turn["role"] = item.role;
        turn["text"] = item.text;
        // context, at and model are sent only when they are set, so an owed turn has no context
        // member at all.
        if (item.context) turn["context"] = true;
        if (item.at) turn["at"] = *item.at;
        if (item.model) turn["model"] = *item.model;
        turns.push_back(std::move(turn));
    }
    body["turn"] = std::move(turns);
    body["custom_model"] = base::OrderedJson(*exchange.binding);
    body["project_id"] = exchange.project_id;
    body["conversation_id"] = exchange.conversation_id;
    if (!exchange.existing->empty()) {
        base::OrderedJson existing = base::OrderedJson::array();
        for (const auto& memory : *exchange.existing)
            existing.push_back(base::OrderedJson{{"name", memory.name}, {"description", memory.description}});
        body["existing"] = std::move(existing);
    }
    const MemoryServiceAddress& address = *exchange.address;
    auto request = account_api_request(address, "POST", memory_path("/agents/{}/sleep/stream", {exchange.agent_id}));
    // Invalid UTF-8 in a turn becomes U+FFFD here; the default handler would throw and the
    // exchange would not be sent.
    request.body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    request.headers.set("Content-Type", "application/json");

    // Stays 0 until the response head arrives. The code after the call uses that to tell a request
    // that got no answer from a stream that broke off.
    int status = 0;
    std::string error_body;
    SleepStreamReader reader;
    std::optional<Result<SleepOutcome>> result;
    auto on_head = [&](int s, const net::Headers&) { status = s; };
    auto on_chunk = [&](std::string_view chunk) {
        // Outside the 2xx range the body is an error text and not an event stream, so it is
        // collected whole for memory_server_failure.
        if (status < 200 || status > 299) {
            error_body += chunk;
            return true;
        }
        for (const auto& value : reader.push(base::utf8_lossy(chunk))) {
            auto event = parse_sleep_event(value);
            if (!event) continue;
            if (auto* outcome = std::get_if<SleepOutcome>(&*event)) {
                result = std::move(*outcome);
                // false tells the client to stop reading, since the result is known.
                return false;
            }
            if (auto* error = std::get_if<SleepFailed>(&*event)) {
                result = std::unexpected(sleep_failure(error->message));
                return false;
            }
            if (progress.slot) {
                apply_sleep_progress(*progress.slot, progress.job_id, *event, now_ms());
                const auto now = std::chrono::steady_clock::now();
                // Carving is announced at once because it changes the phase. Other events wait out
                // the interval, but their values are already in the record, so the next
                // announcement carries them. The steady clock is not moved by changes to the
                // system time.
                if (progress.last_announced && (std::holds_alternative<SleepCarving>(*event) ||
                                                now - *progress.last_announced >= kAnnounceEvery)) {
                    publish_ingest_progress(*progress.slot, progress.events);
                    *progress.last_announced = now;
                }
            }
        }
        return true;
    };
    auto response = memory_service_client().stream(request, on_chunk, on_head, cancel);
    // Tested before the response, so a result in hand wins over whatever the client reports about
    // the stream that on_chunk stopped.
    if (result) return std::move(*result);
    if (!response) {
        const std::string text = memory_server_error_text(address.base_url, response.error());
        if (status == 0) return std::unexpected(sleep_failure(text));
        return std::unexpected(sleep_failure("sleep stream: " + text));
    }
    if (!response->ok()) {
        auto parsed = base::parse_ordered_json(error_body);
        // A body that is not JSON is passed as null, which leads to the bare status text.
        return std::unexpected(memory_server_failure(response->status, parsed ? *parsed : base::OrderedJson(nullptr)));
    }
    // Reached when the status was a success but the stream ended with neither a usable complete
    // event nor an error event.
    return std::unexpected(sleep_failure("the memory server closed the sleep stream without a result"));
}

}  // namespace quorvane::server
