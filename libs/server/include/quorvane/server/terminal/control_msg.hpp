#pragma once
// The JSON control frames of the terminal, script-attach and exec sockets.
// A frame is an object tagged by "type" or an array of the type word and
// the fields in order; a repeated member makes it unreadable.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quorvane/base/error.hpp"

namespace quorvane::server::terminal {

struct Resize {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
};
struct Pause {};
struct Resume {};

// "resize" | "pause" | "resume"
using ControlMsg = std::variant<Resize, Pause, Resume>;
Result<ControlMsg> parse_control_msg(std::string_view text);

struct ExecRequest {
    std::string command;
    std::vector<std::string> args;
    std::optional<std::string> cwd;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<std::map<std::string, std::string>> env;
};
struct Kill {};

// "exec" | "resize" | "kill"
using ExecControlMsg = std::variant<ExecRequest, Resize, Kill>;
Result<ExecControlMsg> parse_exec_control_msg(std::string_view text);

}  // namespace quorvane::server::terminal
