/*
 * Runs one server-driven turn and turns its result into a summary text, when there is one, and a
 * run outcome. The first call does the blocking run and keeps the pair in held_; later calls
 * return that pair without running again.
 */
#include "quorvane/relay/leg.hpp"

namespace quorvane::relay {

std::string summarize_server_run(const ServerRunOutcome& outcome) {
    TurnResult turn;
    turn.text = outcome.answer;
    turn.tool_lines = outcome.tool_lines;
    turn.notes = outcome.memory_lines;
    turn.model = outcome.model;
    turn.tokens_in = static_cast<std::int64_t>(outcome.input_tokens);
    turn.tokens_out = static_cast<std::int64_t>(outcome.output_tokens);
    turn.cache_tokens = static_cast<std::int64_t>(outcome.cache_read_input_tokens);
    turn.cost = outcome.total_cost_usd;
    turn.turns = outcome.usage_events;
    turn.priced_turns = outcome.costed_events;
    return chain_tool_summary(turn);
}

std::pair<std::optional<std::string>, tasks::RunOutcome> ServerRunLeg::operator()() {
    if (held_) return *held_;
    ServerRunOutcome partial;
    ServerRunOptions options = options_;
    // The options are copied because `partial` points at a local of this call and must not stay
    // behind in options_.
    options.partial = &partial;
    auto result = run_server_stream(token_, body_, host_, time_limit_, *observer_, options);
    if (result) {
        held_.emplace(summarize_server_run(*result), tasks::RunOutcome::succeeded());
    } else if (result.error().kind == Error::Kind::Timeout) {
        // A timed-out turn still hands on what it gathered, while cancelled and failed turns carry
        // no text.
        held_.emplace(summarize_server_run(partial), tasks::RunOutcome::timed_out());
    } else if (result.error().kind == Error::Kind::Cancelled) {
        held_.emplace(std::nullopt, tasks::RunOutcome::errored("turn cancelled"));
    } else {
        held_.emplace(std::nullopt, tasks::RunOutcome::errored(result.error().message));
    }
    return *held_;
}

}  // namespace quorvane::relay
