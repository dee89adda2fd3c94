/*
 * Reads a small JSON body against a table of allowed members and gives back the values by name. An
 * array is matched to the table by position, an object by key, and both forms fill the same map,
 * so callers need not know which one was sent. read_credentials applies this reader to the email
 * and password pair.
 */
#include "bodies.hpp"

#include "quorvane/base/json.hpp"
#include "quorvane/base/json_members.hpp"

namespace quorvane::api {

namespace {

// Null is settled by `nullable` alone, before the type is looked at.
bool fits(const nlohmann::ordered_json& value, const MemberSpec& spec) {
    if (value.is_null()) return spec.nullable;
    return spec.type == MemberType::String ? value.is_string() : value.is_boolean();
}

}  // namespace

Result<BodyMembers> read_body(std::string_view bytes, std::span<const MemberSpec> members, bool exact_array) {
    base::JsonReadOptions options;
    options.messages.duplicate_key = "duplicate field `{key}` at line {line} column {column}";
    auto parsed = base::parse_ordered_json_strict(bytes, options);
    if (!parsed) return std::unexpected(parsed.error());
    BodyMembers out;
    if (parsed->is_array()) {
        // A longer array is refused in either mode. A shorter one passes only without exact_array,
        // and its values then fill the first members of the table.
        if (parsed->size() > members.size() || (exact_array && parsed->size() != members.size()))
            return fail(Error::Kind::InvalidInput, "invalid length " + std::to_string(parsed->size()) + ", expected " +
                                                       std::to_string(members.size()) + " elements");
        for (std::size_t i = 0; i < parsed->size(); ++i) {
            const auto& value = (*parsed)[i];
            if (!fits(value, members[i]))
                return fail(
                    Error::Kind::InvalidInput,
                    base::invalid_type(value, std::string("the member ") + std::string(members[i].name)).message);
            if (!value.is_null()) out[std::string(members[i].name)] = value;
        }
        // Members past the end of a short array count as absent, which is an error for the
        // required ones. With exact_array the lengths are equal and this loop does nothing.
        for (std::size_t i = parsed->size(); i < members.size(); ++i)
            if (members[i].required)
                return fail(Error::Kind::InvalidInput, base::missing_field(members[i].name).message);
        return out;
    }
    if (!parsed->is_object()) return fail(Error::Kind::InvalidInput, base::invalid_type(*parsed, "an object").message);
    for (const auto& [key, value] : parsed->items()) {
        // Keys are compared exactly, so "Email" does not match "email" and is reported as unknown.
        const MemberSpec* spec = nullptr;
        for (const auto& m : members)
            if (m.name == key) spec = &m;
        if (!spec) return fail(Error::Kind::InvalidInput, "unknown field `" + key + "`");
        if (!fits(value, *spec))
            return fail(Error::Kind::InvalidInput, base::invalid_type(value, std::string("the member ") + key).message);
        if (!value.is_null()) out[key] = value;
    }
    // This check runs on the collected values, after unknown and mistyped members have been
    // reported.
    for (const auto& m : members)
        if (m.required && !out.contains(std::string(m.name)))
            return fail(Error::Kind::InvalidInput, base::missing_field(m.name).message);
    return out;
}

std::optional<Credentials> read_credentials(std::string_view bytes) {
    static constexpr MemberSpec kMembers[] = {{"email", MemberType::String, true, false},
                                              {"password", MemberType::String, true, false}};
    // Both members are required and neither is nullable, so after success `at` finds each of them.
    // The reason for a failure is dropped; callers learn only that the body was unreadable.
    auto body = read_body(bytes, kMembers, true);
    if (!body) return std::nullopt;
    return Credentials{body->at("email").get<std::string>(), body->at("password").get<std::string>()};
}

}  // namespace quorvane::api
