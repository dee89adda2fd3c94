#pragma once
// The hub's envelope: one JSON object in one WebSocket text frame, its
// members in a fixed order; members it does not name are kept (by name) and
// written after "error", so forwarding never loses them.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/server/bifrost/envelope_error.hpp"

namespace quorvane::server::bifrost {

enum class EnvelopeKind { Request, Response, Event, Cancel };

struct Envelope {
    std::uint8_t v = 1;
    std::string id;
    EnvelopeKind kind = EnvelopeKind::Request;
    std::optional<std::string> from, to, method, re;
    std::optional<std::uint64_t> timeout_ms;
    std::optional<bool> ok;
    nlohmann::json payload;  // null: absent
    std::optional<EnvelopeErrorBody> error;
    std::map<std::string, nlohmann::json> other;
};

std::string encode_envelope(const Envelope& envelope);
// The reader's description on failure ("missing field `kind`", "duplicate field `id`", ...).
Result<Envelope> decode_envelope(std::string_view text);

struct Offer {
    std::string method;
    std::string about;
    std::optional<std::uint64_t> timeout_ms;
};
nlohmann::json to_json(const Offer& offer);

struct Hello {
    std::optional<std::string> address;
    std::optional<std::string> about;
    std::vector<Offer> offers;
};
Result<Hello> read_hello(const nlohmann::json& payload);
// The pattern of sub and unsub: {"pattern": "..."} or ["..."].
Result<std::string> read_pattern(const nlohmann::json& payload);

Envelope hub_error_response(std::string id, std::string from, std::optional<std::string> to,
                            std::optional<std::string> re, EnvelopeErrorBody error);
Envelope hub_ok_response(std::string id, std::string from, std::string to, std::string re, nlohmann::json payload);
Envelope hub_event(std::string id, std::string from, std::string method, nlohmann::json payload);
Envelope hub_cancel(std::string id, std::string from, std::string to, std::string re);

// kind:name, lowercase kind (a-z first, then a-z 0-9 -), name of a-z 0-9 . _ -, 128 bytes at most.
bool is_bifrost_address(std::string_view address);
// "*" matches any run of bytes; case-sensitive.
bool glob_match(std::string_view pattern, std::string_view subject);

}  // namespace quorvane::server::bifrost
