#pragma once
// The small fixed-shape bodies of the service, read strictly from the raw
// bytes whatever the Content-Type: unknown, repeated, missing or mistyped
// members make a body unreadable; an array of the members in order is
// accepted in place of the object.
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::api {

enum class MemberType { String, Bool };

struct MemberSpec {
    std::string_view name;
    MemberType type;
    bool required;
    bool nullable;
};

// Member name to value; absent and null members are left out.
using BodyMembers = std::map<std::string, nlohmann::json>;

// `exact_array`: an array form must give one value per member (else up to that many).
Result<BodyMembers> read_body(std::string_view bytes, std::span<const MemberSpec> members, bool exact_array);

struct Credentials {
    std::string email;
    std::string password;
};
std::optional<Credentials> read_credentials(std::string_view bytes);

}  // namespace quorvane::api
