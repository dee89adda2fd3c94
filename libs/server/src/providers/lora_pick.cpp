#include "quorvane/server/providers/lora_pick.hpp"

#include <array>
#include <string>

namespace quorvane::server {

namespace {

constexpr std::string_view kMembers[] = {"id", "strength"};

Result<float> lora_strength(const base::OrderedJson& object) {
    const base::OrderedJson* value = QV_TRY(base::find_member_as(object, "strength", base::Presence::Required));
    if (!value->is_number())
        return std::unexpected(base::member_type_error(*value, "f32", base::json_member_path(object, "strength")));
    return static_cast<float>(value->get<double>());
}

}  // namespace

Result<LoraPick> LoraPick::from_json(const base::OrderedJson& value) {
    if (value.is_array()) return from_json(QV_TRY(base::json_record_from_array(value, "struct LoraPick", kMembers)));
    QV_TRY(base::expect_object(value, "struct LoraPick"));
    std::string id = QV_TRY(base::required_string(value, "id"));
    return LoraPick{std::move(id), QV_TRY(lora_strength(value))};
}

Result<LoraPick> LoraPick::read(std::string_view text) {
    base::JsonDecodeSession session;
    auto value = QV_TRY(base::parse_json_checked(text, kMembers));
    return from_json(value);
}

}  // namespace quorvane::server
