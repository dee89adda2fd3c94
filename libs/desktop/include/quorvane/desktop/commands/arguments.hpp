#pragma once
// Reading a native call's arguments, one key at a time in the order the
// command table gives. Every failure is the finished text for the page:
// "invalid args `{key}` for command `{command}`: {inner}", the inner text
// being one of
//   "command {} missing required key {}"
//   "command {} expected a value for key {} but the IPC call used a bytes payload"
//   "invalid type: {found}, expected {wanted}"
//   "invalid value: integer `{}`, expected {wanted}"   (negative or too large)
//   "missing field `{}`" / "duplicate field `{}`"       (inside a record)
// An optional argument that is absent or null is "not given".
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/desktop/commands/app_events.hpp"
#include "quorvane/desktop/commands/managed_states.hpp"
#include "quorvane/desktop/commands/native_call.hpp"

namespace quorvane::desktop {

// The area a pixel filter works on.
struct Rect {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
};

// How a flow run goes through the relay ("struct RelayOpts").
struct RelayOpts {
    std::string token;
    std::optional<std::string> workspace_root;  // "workspaceRoot"
};

// The memory door of a flow run ("struct MemoryOpts").
struct MemoryOpts {
    std::string token;
    std::optional<Json> sleep_model;          // "sleepModel"
    std::optional<std::string> project_path;  // "projectPath"
};

// A model served through a bridge ("struct BridgedModel").
struct BridgedModel {
    std::string base_url;
    std::string api_key;
    std::string model_id;
};
// Model selection -> its bridged model.
using BridgedModels = std::map<std::string, BridgedModel>;

class Arguments {
public:
    explicit Arguments(const NativeCall& call) : call_(call) {}

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<std::uint64_t> unsigned64(std::string_view key) const;
    Result<std::optional<std::uint32_t>> optional_unsigned32(std::string_view key) const;
    Result<bool> flag(std::string_view key) const;
    Result<Json> json(std::string_view key) const;
    Result<Rect> rect(std::string_view key) const;
    Result<std::optional<RelayOpts>> optional_relay(std::string_view key) const;
    Result<std::optional<MemoryOpts>> optional_memory(std::string_view key) const;
    Result<std::optional<BridgedModels>> optional_bridged(std::string_view key) const;
    // A page channel, passed as {"__channel": n}.
    Result<Channel> channel(std::string_view key) const;

    // The managed state T; `key` only names it in the failure.
    template <typename T>
    Result<std::shared_ptr<T>> state(std::string_view key) const {
        auto found = states().template get<T>();
        if (!found) return fail(Error::Kind::Other, missing_state(key));
        return found;
    }

private:
    const ManagedStates& states() const;
    std::string missing_state(std::string_view key) const;
    // The member under `key`: none when absent (or null, if `optional`); the
    // failure text when it cannot be read at all.
    Result<const Json*> member(std::string_view key, bool optional) const;
    std::string wrap(std::string_view key, std::string_view inner) const;

    const NativeCall& call_;
};

}  // namespace quorvane::desktop
