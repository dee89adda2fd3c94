/*
 * Reads and writes a LoraPick as JSON, accepting either an object or an array as input. Both
 * shapes end in the same field table, where strength has its own reader and writer.
 */
#include "quorvane/server/providers/lora_pick.hpp"

#include <array>
#include <string>

#include "quorvane/base/record_form.hpp"

namespace quorvane::server {

namespace {

constexpr std::string_view kMembers[] = {"id", "strength"};

// Any JSON number, narrowed to a float ("f32").
Result<float> lora_strength(const base::OrderedJson& object, std::string_view key) {
    const base::OrderedJson* value = QV_TRY(base::find_member_as(object, key, base::Presence::Required));
    if (!value->is_number())
        return std::unexpected(base::member_type_error(*value, "f32", base::json_member_path(object, key)));
    // Narrowing rounds to the nearest float, so 0.1 read here is written back as about
    // 0.10000000149.
    return static_cast<float>(value->get<double>());
}

base::OrderedJson write_strength(const float& strength) { return base::OrderedJson(strength); }

}  // namespace

}  // namespace quorvane::server

namespace quorvane::base::form {

template <>
struct RecordForm<server::LoraPick> {
    using M = server::LoraPick;
    static constexpr std::string_view expecting = "struct LoraPick";
    static constexpr std::array fields{
        field<&M::id>("id", Req),
        field<&M::strength, server::lora_strength, server::write_strength>("strength", Req),
    };
};

}  // namespace quorvane::base::form

namespace quorvane::server {

Result<LoraPick> LoraPick::from_json(const base::OrderedJson& value) {
    // An array is first turned into a record, and from_json then runs again on that result.
    if (value.is_array()) return from_json(QV_TRY(base::json_record_from_array(value, "struct LoraPick", kMembers)));
    return base::form::read_record_object<LoraPick>(value);
}

Result<LoraPick> LoraPick::read(std::string_view text) {
    // Declared before the parse so that the session spans both the parsing and the field reading
    // in from_json.
    base::JsonDecodeSession session;
    auto value = QV_TRY(base::parse_json_checked(text, kMembers));
    return from_json(value);
}

}  // namespace quorvane::server
