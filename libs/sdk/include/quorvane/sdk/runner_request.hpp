#pragma once
// One-shot runner requests: start a runner, write one JSON request, close its
// input, read everything it prints, wait for its end, and read the printed
// text as one JSON value (the runner's answer). The server asks the
// command-line agent's providers, models, account, usage, login and the like
// this way.
//
//   auto answer = timed_runner_request(nlohmann::json::object(), "claude_code", "usage", credentials);
//   // answer: the runner's JSON, or an error whose message is the sentence for the page
//
// The whole exchange runs under a deadline (60 s; 900 s for an op whose name
// contains "login"); a runner that does not finish in time is stopped with
// its whole process group. Every runner is reaped before the call returns.
#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"
#include "quorvane/sdk/runner_command.hpp"

namespace quorvane::sdk {

// The longest answer a one-shot request keeps; a runner that prints more
// counts as one whose answer could not be read.
inline constexpr std::size_t kMaxRunnerAnswerBytes = 64 * 1024 * 1024;

// 900 seconds for an op whose name contains "login", 60 for every other.
std::chrono::seconds runner_request_limit(std::string_view op);

// `payload` must be a JSON object; `op` and `provider` are set on it
// (replacing members of those names) and it is written compactly, keys in
// byte order, without a line feed. The label is "{op} for {provider}".
// Failures, as the error's message:
//   the sentence of runner_command or spawn_runner;
//   "The agent runner did not answer in {limit} seconds ({label})." (Kind::Timeout);
//   "bad runner output: {reader's error} — {note}" with " ({problems})" when
//   something else went wrong too (Kind::Parse); the note is "runner printed:
//   {first line, at most 160 characters}" or "(empty stdout)".
// An answer that parses is the result even when the runner also ended badly
// (logged as a warning).
Result<nlohmann::json> timed_runner_request(nlohmann::json payload, std::string_view provider, std::string_view op,
                                            const RunnerCredentials& credentials);
// The same with the time limit given.
Result<nlohmann::json> timed_runner_request(nlohmann::json payload, std::string_view provider, std::string_view op,
                                            const RunnerCredentials& credentials, std::chrono::seconds limit);

// The exchange itself with a started runner: the whole request written and
// the input closed, the output read to its end, the end waited for, all
// before `deadline` (Kind::Timeout "the deadline passed" otherwise, the
// runner left running for the caller to stop).
Result<nlohmann::json> runner_request(RunningRunner& runner, std::string_view request,
                                      std::chrono::steady_clock::time_point deadline);

}  // namespace quorvane::sdk
