#include "quorvane/server/providers/lora_pick.hpp"

#include <array>
#include <string>

namespace quorvane::server {

namespace {

constexpr std::string_view kLoraPick = "struct LoraPick with 2 elements";

Result<std::string> lora_id(const base::OrderedJson& value) {
    if (!value.is_string()) return std::unexpected(base::invalid_type(value, "a string"));
    return value.get<std::string>();
}

Result<float> lora_strength(const base::OrderedJson& value) {
    if (!value.is_number()) return std::unexpected(base::invalid_type(value, "f32"));
    return static_cast<float>(value.get<double>());
}

}  // namespace

Result<LoraPick> LoraPick::from_json(const base::OrderedJson& value) {
    if (value.is_array()) {
        if (value.size() != 2)
            return fail(Error::Kind::InvalidInput,
                        "invalid length " + std::to_string(value.size()) + ", expected " + std::string(kLoraPick));
        return LoraPick{QV_TRY(lora_id(value[0])), QV_TRY(lora_strength(value[1]))};
    }
    QV_TRY(base::expect_object(value, "struct LoraPick"));
    auto id = value.find("id");
    if (id == value.end()) return std::unexpected(base::missing_field("id"));
    auto strength = value.find("strength");
    if (strength == value.end()) return std::unexpected(base::missing_field("strength"));
    return LoraPick{QV_TRY(lora_id(*id)), QV_TRY(lora_strength(*strength))};
}

Result<LoraPick> LoraPick::read(std::string_view text) {
    static constexpr std::array<std::string_view, 2> kMembers{"id", "strength"};
    auto value = QV_TRY(base::parse_json_checked(text, kMembers));
    return from_json(value);
}

}  // namespace quorvane::server
