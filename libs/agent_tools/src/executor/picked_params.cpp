/*
 * Reads single members from JSON arguments leniently: a missing member, one of the wrong type and
 * arguments that are no object all look the same to the caller, without an error. The type is
 * checked before the value is taken, as nlohmann's get would throw on a mismatch.
 */
#include "quorvane/agent_tools/executor/picked_params.hpp"

namespace quorvane::agent_tools {
namespace {

const nlohmann::json* member(const nlohmann::json& args, std::string_view name) {
    if (!args.is_object()) return nullptr;
    const auto it = args.find(name);
    return it == args.end() ? nullptr : &*it;
}

}  // namespace

std::optional<std::string> picked_string(const nlohmann::json& args, std::string_view name) {
    const nlohmann::json* value = member(args, name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// 7 gives 7, while -1, 7.0 and "7" in quotes give nothing.
std::optional<std::uint64_t> picked_count(const nlohmann::json& args, std::string_view name) {
    const nlohmann::json* value = member(args, name);
    if (value == nullptr) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    // Values built in code keep a signed type even when they are not negative.
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    return std::nullopt;
}

// Only a JSON true counts; 1 and "true" in quotes are false.
bool picked_true(const nlohmann::json& args, std::string_view name) {
    const nlohmann::json* value = member(args, name);
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

}  // namespace quorvane::agent_tools
