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
    auto result = run_server_stream(token_, body_, host_, time_limit_, *observer_, options_);
    if (result) {
        held_.emplace(summarize_server_run(*result), tasks::RunOutcome::succeeded());
    } else {
        switch (result.error().kind) {
        case ServerRunError::Kind::TimedOut:
            held_.emplace(summarize_server_run(result.error().partial), tasks::RunOutcome::timed_out());
            break;
        case ServerRunError::Kind::Failed:
            held_.emplace(std::nullopt, tasks::RunOutcome::errored(result.error().message));
            break;
        case ServerRunError::Kind::Cancelled:
            held_.emplace(std::nullopt, tasks::RunOutcome::errored("turn cancelled"));
            break;
        }
    }
    return *held_;
}

}  // namespace quorvane::relay
