/*
 * Turns bus messages between JSON text and Envelope values, builds the hub's own envelopes, and
 * checks addresses and patterns. decode_envelope is strict about the members it knows and carries
 * unknown ones along in `other`, which encode_envelope writes back. For an optional member, null
 * reads the same as absent, and encoding leaves out what is not set. Refused input comes back as a
 * Parse error that names the offending member where there is one.
 */
#include "quorvane/server/bifrost/envelope.hpp"

#include <array>
#include <set>

#include "quorvane/base/json.hpp"

namespace quorvane::server::bifrost {
namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// The order must match EnvelopeKind: encoding uses the enum value as an index here, and decoding
// casts the index back to the enum.
constexpr std::array<std::string_view, 4> kKinds = {"request", "response", "event", "cancel"};
// The names decode_envelope handles itself. A new member has to be listed here too; otherwise it
// also lands in `other`, and encoding would write that copy over the member's own value.
constexpr std::array<std::string_view, 11> kMembers = {"v",  "id",         "kind", "from",    "to",   "method",
                                                       "re", "timeout_ms", "ok",   "payload", "error"};

std::string wrong_type(std::string_view key, std::string_view expected) {
    return "invalid type for `" + std::string(key) + "`, expected " + std::string(expected);
}

// A payload or envelope the reader refuses, in the reader's words.
std::unexpected<Error> bad(std::string sentence) { return fail(Error::Kind::Parse, std::move(sentence)); }

// Has three results: an error for a value of another type, an empty optional for a missing or null
// member, and otherwise the string.
Result<std::optional<std::string>> text(const Ordered& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string()) return bad(wrong_type(key, "a string"));
    return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

std::string encode_envelope(const Envelope& e) {
    Ordered out = Ordered::object();
    out["v"] = e.v;
    if (!e.id.empty()) out["id"] = e.id;
    out["kind"] = kKinds[static_cast<std::size_t>(e.kind)];
    if (e.from) out["from"] = *e.from;
    if (e.to) out["to"] = *e.to;
    if (e.method) out["method"] = *e.method;
    if (e.re) out["re"] = *e.re;
    if (e.timeout_ms) out["timeout_ms"] = *e.timeout_ms;
    if (e.ok) out["ok"] = *e.ok;
    if (!e.payload.is_null()) out["payload"] = e.payload;
    if (e.error) out["error"] = *e.error;
    // Written last, so an entry that shares its name with a member above would replace it.
    // Decoding never creates such an entry, as it filters by kMembers.
    for (const auto& [key, value] : e.other) out[key] = value;
    return out.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

Result<Envelope> decode_envelope(std::string_view input) {
    auto parsed = base::parse_ordered_json_strict(input);
    if (!parsed) return std::unexpected(parsed.error());
    const Ordered& object = *parsed;
    if (!object.is_object()) return bad("invalid type: expected struct Envelope");
    Envelope e;
    auto v = object.find("v");
    if (v == object.end()) return bad("missing field `v`");
    // Takes whole numbers from 0 to 255. Here 256, -1, 1.0 and "1" are all refused, so the
    // narrowing below loses nothing.
    if (!v->is_number_unsigned() || v->get<std::uint64_t>() > 255) return bad(wrong_type("v", "u8"));
    e.v = v->get<std::uint8_t>();
    auto kind = object.find("kind");
    if (kind == object.end()) return bad("missing field `kind`");
    if (!kind->is_string()) return bad(wrong_type("kind", "a string"));
    const std::string word = kind->get<std::string>();
    auto known = std::find(kKinds.begin(), kKinds.end(), word);
    if (known == kKinds.end())
        return bad("unknown variant `" + word + "`, expected one of `request`, `response`, `event`, `cancel`");
    e.kind = static_cast<EnvelopeKind>(known - kKinds.begin());
    auto id = text(object, "id");
    if (!id) return std::unexpected(id.error());
    // A missing id becomes an empty string, which encode_envelope leaves out again.
    e.id = id->value_or("");
    // Each key is paired with the field it fills. The first pair is spelled out to fix the list's
    // type, which lets the rest use bare braces.
    for (auto [key, slot] : {std::pair{"from", &e.from}, {"to", &e.to}, {"method", &e.method}, {"re", &e.re}}) {
        auto value = text(object, key);
        if (!value) return std::unexpected(value.error());
        *slot = *value;
    }
    if (auto it = object.find("timeout_ms"); it != object.end() && !it->is_null()) {
        if (!it->is_number_unsigned()) return bad(wrong_type("timeout_ms", "u64"));
        e.timeout_ms = it->get<std::uint64_t>();
    }
    if (auto it = object.find("ok"); it != object.end() && !it->is_null()) {
        if (!it->is_boolean()) return bad(wrong_type("ok", "a boolean"));
        e.ok = it->get<bool>();
    }
    // The plain Json type sorts object keys, so a payload keeps its values but not the order of
    // its members. A null payload ends up the same as none.
    if (auto it = object.find("payload"); it != object.end()) e.payload = Json(*it);
    if (auto it = object.find("error"); it != object.end() && !it->is_null()) {
        if (!it->is_object()) return bad(wrong_type("error", "struct ErrorBody"));
        // A code or message of another type reads as missing.
        for (std::string_view key : {"code", "message"}) {
            auto member = it->find(key);
            if (member == it->end() || !member->is_string()) return bad("missing field `" + std::string(key) + "`");
        }
        auto error = EnvelopeErrorBody::from_json(*it);
        if (!error) return std::unexpected(error.error());
        e.error = std::move(*error);
    }
    for (const auto& [key, value] : object.items()) {
        if (std::find(kMembers.begin(), kMembers.end(), key) == kMembers.end()) e.other[key] = Json(value);
    }
    return e;
}

Json to_json(const Offer& offer) {
    Json out = Json::object();
    if (!offer.about.empty()) out["about"] = offer.about;
    out["method"] = offer.method;
    if (offer.timeout_ms) out["timeout_ms"] = *offer.timeout_ms;
    return out;
}

// Missing or null members keep their defaults, and unknown ones are ignored. A single malformed
// offer refuses the whole hello, so the caller never gets a partial list.
Result<Hello> read_hello(const Json& payload) {
    if (!payload.is_object())
        return bad("invalid type: " + std::string(payload.type_name()) + ", expected struct Hello");
    Hello out;
    for (auto [key, slot] : {std::pair{"address", &out.address}, {"about", &out.about}}) {
        auto it = payload.find(key);
        if (it == payload.end() || it->is_null()) continue;
        if (!it->is_string()) return bad(wrong_type(key, "a string"));
        *slot = it->get<std::string>();
    }
    if (auto offers = payload.find("offers"); offers != payload.end() && !offers->is_null()) {
        if (!offers->is_array()) return bad(wrong_type("offers", "a sequence"));
        for (const auto& item : *offers) {
            if (!item.is_object()) return bad("invalid type: expected struct Offer");
            Offer offer;
            auto method = item.find("method");
            if (method == item.end()) return bad("missing field `method`");
            if (!method->is_string()) return bad(wrong_type("method", "a string"));
            offer.method = method->get<std::string>();
            if (auto about = item.find("about"); about != item.end() && !about->is_null()) {
                if (!about->is_string()) return bad(wrong_type("about", "a string"));
                offer.about = about->get<std::string>();
            }
            if (auto t = item.find("timeout_ms"); t != item.end() && !t->is_null()) {
                if (!t->is_number_unsigned()) return bad(wrong_type("timeout_ms", "u64"));
                offer.timeout_ms = t->get<std::uint64_t>();
            }
            out.offers.push_back(std::move(offer));
        }
    }
    return out;
}

// Accepts the pattern in two forms, ["agent:*"] and {"pattern":"agent:*"}, and both give
// "agent:*". It does not judge the pattern itself; glob_match gives it its meaning.
Result<std::string> read_pattern(const Json& payload) {
    if (payload.is_array()) {
        if (payload.empty()) return bad("invalid length 0, expected struct Pattern with 1 element");
        if (!payload[0].is_string()) return bad(wrong_type("pattern", "a string"));
        return payload[0].get<std::string>();
    }
    if (!payload.is_object()) return bad("invalid type: expected struct Pattern");
    auto it = payload.find("pattern");
    if (it == payload.end()) return bad("missing field `pattern`");
    if (!it->is_string()) return bad(wrong_type("pattern", "a string"));
    return it->get<std::string>();
}

namespace {

// The common part of both answers. The callers add the error or the payload, so a response built
// here carries the one that fits its `ok`.
Envelope hub_response(std::string id, std::string from, std::optional<std::string> to, std::optional<std::string> re,
                      bool ok) {
    Envelope e;
    e.id = std::move(id);
    e.kind = EnvelopeKind::Response;
    e.from = std::move(from);
    e.to = std::move(to);
    e.re = std::move(re);
    e.ok = ok;
    return e;
}

}  // namespace

// `to` and `re` may be empty here, unlike in hub_ok_response; encoding then leaves them out.
Envelope hub_error_response(std::string id, std::string from, std::optional<std::string> to,
                            std::optional<std::string> re, EnvelopeErrorBody error) {
    Envelope e = hub_response(std::move(id), std::move(from), std::move(to), std::move(re), false);
    e.error = std::move(error);
    return e;
}

Envelope hub_ok_response(std::string id, std::string from, std::string to, std::string re, Json payload) {
    Envelope e = hub_response(std::move(id), std::move(from), std::move(to), std::move(re), true);
    e.payload = std::move(payload);
    return e;
}

// Sets no `to`, `re` or `ok`, so none of them appears in the encoded event.
Envelope hub_event(std::string id, std::string from, std::string method, Json payload) {
    Envelope e;
    e.id = std::move(id);
    e.kind = EnvelopeKind::Event;
    e.from = std::move(from);
    e.method = std::move(method);
    e.payload = std::move(payload);
    return e;
}

Envelope hub_cancel(std::string id, std::string from, std::string to, std::string re) {
    Envelope e;
    e.id = std::move(id);
    e.kind = EnvelopeKind::Cancel;
    e.from = std::move(from);
    e.to = std::move(to);
    e.re = std::move(re);
    return e;
}

// Accepts kind:name, at most 128 bytes with the colon counted, such as "agent:build-1". The split
// is at the first colon; a second one falls into the name, where it is not an allowed character,
// so "a:b:c" is refused. The kind must start with a lowercase letter, while a name may start with
// a digit or a punctuation mark from its set.
bool is_bifrost_address(std::string_view address) {
    if (address.size() > 128) return false;
    const auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == address.size()) return false;
    const std::string_view kind = address.substr(0, colon), name = address.substr(colon + 1);
    if (kind[0] < 'a' || kind[0] > 'z') return false;
    for (char c : kind)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-')) return false;
    return true;
}

// `*` stands for any run of characters, including none and including ':'; everything else is
// literal. The pattern is split at its stars: "a*b*c" gives "a", "b" and "c". With no star there
// is one piece and the texts must be equal.
bool glob_match(std::string_view pattern, std::string_view subject) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto star = pattern.find('*', start);
        pieces.push_back(pattern.substr(start, star == std::string_view::npos ? std::string_view::npos : star - start));
        if (star == std::string_view::npos) break;
        start = star + 1;
    }
    if (pieces.size() == 1) return pattern == subject;
    const std::string_view first = pieces.front(), last = pieces.back();
    // The length check keeps the first and last pieces from sharing characters: "ab*ba" needs at
    // least four, so "aba" fails although it starts with "ab" and ends with "ba".
    if (subject.size() < first.size() + last.size() || !subject.starts_with(first) || !subject.ends_with(last))
        return false;
    std::string_view middle = subject.substr(first.size(), subject.size() - first.size() - last.size());
    // Each inner piece is taken at its leftmost place, which leaves the most text for the next
    // ones, so no backtracking is needed. For "a*b*c" and "axbyc" the middle is "xby"; "b" is
    // found at 1, "y" remains, and the match holds.
    for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
        const auto at = middle.find(pieces[i]);
        if (at == std::string_view::npos) return false;
        middle.remove_prefix(at + pieces[i].size());
    }
    return true;
}

}  // namespace quorvane::server::bifrost
