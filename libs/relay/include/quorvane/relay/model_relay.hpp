#pragma once
// The model relay: one long-poll line to the maker's remote service
// ({api}/api/v1/model-relay/listen, with the stored account token) on which
// calls arrive as "data:" lines; each call allowed by the relay target rules
// is forwarded as a POST and its answer uploaded to
// {api}/api/v1/model-relay/answer/{call_id} with x-quorvane-relay-status.
//
// The line: the token is read before every attempt (15 s between looks
// while there is none); a failed attempt backs off 2, 4, ... 60 s; an open
// line that closes (ended, broken, or 75 s without a byte) is reopened at
// once. Calls run at most 8 at a time, each under a time limit. The account
// token and the bridge key only travel over https or to this machine.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quorvane/net/client.hpp"
#include "quorvane/relay/relay_target.hpp"

namespace quorvane::relay {

struct RelayCall {
    std::string call_id;
    std::string target;
    std::string path;
    std::optional<std::string> content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// One call's JSON; the reader's sentence when it is not a call.
Result<RelayCall> read_relay_call(std::string_view text);

// Gathers the line's text and gives back every complete frame (the text
// before two line feeds in a row); the rest waits for the next chunk.
class RelayLineBuffer {
public:
    // The most text an unfinished frame may hold; past it the buffer is
    // dropped and overflowed() turns true (the line is to be reopened).
    static constexpr std::size_t kMostPendingBytes = 32 * 1024 * 1024;

    std::vector<std::string> push(std::string_view text);
    bool overflowed() const { return overflowed_; }

private:
    std::string pending_;
    bool overflowed_ = false;
};

// The calls' JSON texts of one frame: every line that begins with "data:",
// trimmed after it; a carriage return at a line's end dropped.
std::vector<std::string> frame_call_texts(std::string_view frame);

struct RelaySettings {
    std::string local_base;                  // "http://127.0.0.1:<port>"
    std::optional<std::string> local_token;  // the server's per-boot token
    std::function<std::vector<RelayModel>()> custom_models;
    // The stored account token, read before every listen attempt (the
    // server gives its stored_account_token); none while signed out.
    std::function<std::optional<std::string>()> account_token;
    std::chrono::seconds no_token_wait{15};
    std::chrono::seconds silence_limit{75};
    std::chrono::seconds call_limit{600};  // one forward with its answer
    std::size_t max_calls = 8;
};

// The relay's loop; never returns unless its HTTP client cannot be made.
void run_model_relay(const RelaySettings& settings);
// run_model_relay on a detached thread of its own.
void start_model_relay(RelaySettings settings);

// The body of an error answer: {"error":{"code":"studio_relay","message":..,"type":"server_error"}}.
std::string relay_error_body(std::string_view message);

}  // namespace quorvane::relay
