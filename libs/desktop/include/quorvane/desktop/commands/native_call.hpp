#pragma once
// One call of a native command as the page makes it, and its one answer.
//
// Whatever carries the call (the window's IPC requests, the dev program's
// stdin lines) builds a NativeCall and hands it to dispatch_native_command;
// the answer comes back through the call's AnswerSlot, exactly once, from
// whichever thread ran the command.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::desktop {

// Values the page sends and receives. Records keep their declared member
// order; free-form values are built from nlohmann::json, whose sorted keys
// carry over when converted.
using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

class CommandHost;
class PageLink;

// The arguments of a call: a JSON value (normally an object keyed by argument
// name) or the raw bytes the page passed as the whole argument.
struct CallPayload {
    std::variant<Json, Bytes> value = Json::object();
    // JSON pointers ("/memory/token") of object members that the call's text
    // named more than once; the value kept is the last one. Record arguments
    // refuse a repeated field with "duplicate field `{}`".
    std::vector<std::string> repeated_members;

    bool is_bytes() const { return std::holds_alternative<Bytes>(value); }
    const Json* json() const { return std::get_if<Json>(&value); }
    const Bytes* bytes() const { return std::get_if<Bytes>(&value); }
    bool repeated(std::string_view pointer) const;
};

// Reads a call's JSON text: nesting past base::kJsonDepthLimit is refused,
// a repeated member keeps its last value and is listed in repeated_members.
Result<CallPayload> parse_call_payload(std::string_view text);

// Request headers of a call; names compared without regard to ASCII case.
class CallHeaders {
public:
    void set(std::string_view name, std::string value);
    std::optional<std::string_view> get(std::string_view name) const;
    const std::map<std::string, std::string>& all() const { return values_; }

private:
    std::map<std::string, std::string> values_;  // lower-case names
};

// A call's answer: compact JSON text, raw bytes, or a failure message (sent
// to the page as a JSON string).
struct NativeAnswer {
    enum class Kind { Json, Bytes, Failure };
    Kind kind = Kind::Json;
    std::string json_text;  // Kind::Json
    Bytes bytes;            // Kind::Bytes
    std::string failure;    // Kind::Failure

    static NativeAnswer of_json(std::string text);
    static NativeAnswer of_bytes(Bytes bytes);
    static NativeAnswer of_failure(std::string message);
    // The failure as the JSON string the page receives (bytes that are not
    // UTF-8, e.g. from a path, become U+FFFD).
    std::string failure_json() const;
};

// The one-shot place an answer goes. The first answer is delivered, later
// ones are dropped, so a call is never answered twice.
class AnswerSlot {
public:
    using Deliver = std::function<void(NativeAnswer)>;
    explicit AnswerSlot(Deliver deliver) : deliver_(std::move(deliver)) {}
    // True when this answer was the one delivered.
    bool answer(NativeAnswer answer);
    bool answered() const;

private:
    mutable std::mutex mutex_;
    Deliver deliver_;
    bool done_ = false;
};

struct NativeCall {
    std::string command;
    CallPayload payload;
    CallHeaders headers;
    std::shared_ptr<AnswerSlot> answer;
    CommandHost* host = nullptr;  // the states, events and pools the commands reach
    // The page that called and the document it showed: its channels speak to
    // that document alone. No page: to every page.
    std::shared_ptr<PageLink> page;
    std::uint64_t document = 0;
};

// What a command body gives back: a JSON value or raw bytes, or a failure
// message for the page.
using CommandValue = std::variant<Json, Bytes>;
using CommandOutcome = Result<CommandValue>;

inline CommandOutcome json_answer(Json value) { return CommandValue(std::move(value)); }
inline CommandOutcome bytes_answer(Bytes bytes) { return CommandValue(std::move(bytes)); }

}  // namespace quorvane::desktop
