#include "quorvane/base/json_members.hpp"

#include <algorithm>
#include <vector>

#include "quorvane/base/json.hpp"

namespace quorvane::base {
namespace {

const OrderedJson* find_member(const OrderedJson& object, std::string_view name) {
    auto it = object.find(std::string(name));
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

Error member_type_error(const OrderedJson& value, std::string_view expected, std::string_view name) {
    Error error = invalid_type(value, expected);
    error.message += " for field `" + std::string(name) + "`";
    return error;
}

const OrderedJson* present_member(const OrderedJson& object, std::string_view name) {
    const OrderedJson* member = find_member(object, name);
    return member == nullptr || member->is_null() ? nullptr : member;
}

Result<OrderedJson> parse_json_checked(std::string_view text, std::span<const std::string_view> checked) {
    JsonReadOptions options;
    options.unique_top_members = checked;
    bool duplicate = false;
    options.formatter = [&duplicate](const JsonErrorInfo& info) {
        duplicate = info.problem == JsonProblem::DuplicateKey;
        if (duplicate) return "duplicate field `" + info.key + "`";
        return format_json_message(JsonMessages{}.syntax, info);
    };
    auto value = parse_ordered_json(text, options);
    if (!value && duplicate) value.error().kind = Error::Kind::InvalidInput;
    return value;
}

Result<OrderedJson> read_record(std::string_view text, std::span<const std::string_view> members,
                                std::string_view record) {
    auto value = QV_TRY(parse_json_record(text, members, record));
    QV_TRY(expect_object(value, record));
    return value;
}

std::string describe_json(const OrderedJson& value) {
    // A text built in code may hold bytes that are not UTF-8; describe it anyway.
    auto text = [&] { return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); };
    switch (value.type()) {
        case OrderedJson::value_t::null: return "null";
        case OrderedJson::value_t::boolean: return "boolean `" + text() + "`";
        case OrderedJson::value_t::number_integer:
        case OrderedJson::value_t::number_unsigned: return "integer `" + text() + "`";
        case OrderedJson::value_t::number_float: return "floating point `" + text() + "`";
        case OrderedJson::value_t::string: return "string " + text();
        case OrderedJson::value_t::array: return "sequence";
        case OrderedJson::value_t::object: return "map";
        case OrderedJson::value_t::binary: return "byte array";
        case OrderedJson::value_t::discarded: break;
    }
    return "unknown value";
}

Error invalid_type(const OrderedJson& value, std::string_view expected) {
    return Error(Error::Kind::InvalidInput, "invalid type: " + describe_json(value) + ", expected " + std::string(expected));
}

Error missing_field(std::string_view name) {
    return Error(Error::Kind::InvalidInput, "missing field `" + std::string(name) + "`");
}

Status expect_object(const OrderedJson& value, std::string_view expected) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, expected));
    return ok();
}

Result<std::string> required_string(const OrderedJson& object, std::string_view name) {
    const OrderedJson* member = find_member(object, name);
    if (member == nullptr) return std::unexpected(missing_field(name));
    if (!member->is_string()) return std::unexpected(member_type_error(*member, "a string", name));
    return member->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const OrderedJson& object, std::string_view name) {
    const OrderedJson* member = find_member(object, name);
    if (member == nullptr || member->is_null()) return std::optional<std::string>();
    if (!member->is_string()) return std::unexpected(member_type_error(*member, "a string", name));
    return member->get<std::string>();
}

Result<bool> required_bool(const OrderedJson& object, std::string_view name) {
    const OrderedJson* member = find_member(object, name);
    if (member == nullptr) return std::unexpected(missing_field(name));
    if (!member->is_boolean()) return std::unexpected(member_type_error(*member, "a boolean", name));
    return member->get<bool>();
}

Result<std::optional<bool>> optional_bool(const OrderedJson& object, std::string_view name) {
    const OrderedJson* member = find_member(object, name);
    if (member == nullptr || member->is_null()) return std::optional<bool>();
    if (!member->is_boolean()) return std::unexpected(member_type_error(*member, "a boolean", name));
    return member->get<bool>();
}

Result<std::uint64_t> required_unsigned(const OrderedJson& object, std::string_view name, std::uint64_t max) {
    const OrderedJson* member = find_member(object, name);
    if (member == nullptr) return std::unexpected(missing_field(name));
    // A non-negative integer arrives as number_unsigned; negatives and fractions are refused.
    if (!member->is_number_unsigned())
        return std::unexpected(member_type_error(*member, "an unsigned integer", name));
    auto value = member->get<std::uint64_t>();
    if (value > max)
        return fail(Error::Kind::InvalidInput, "invalid value: integer `" + std::to_string(value) +
                                                   "`, expected an integer up to " + std::to_string(max) +
                                                   " for field `" + std::string(name) + "`");
    return value;
}

Result<OrderedJson> required_value(const OrderedJson& object, std::string_view name) {
    const OrderedJson* member = find_member(object, name);
    if (member == nullptr) return std::unexpected(missing_field(name));
    return *member;
}

Result<std::optional<OrderedJson>> optional_value(const OrderedJson& object, std::string_view name) {
    const OrderedJson* member = find_member(object, name);
    if (member == nullptr || member->is_null()) return std::optional<OrderedJson>();
    return std::optional<OrderedJson>(*member);
}

Result<OrderedJson> required_array(const OrderedJson& object, std::string_view name) {
    const OrderedJson* member = find_member(object, name);
    if (member == nullptr) return std::unexpected(missing_field(name));
    if (!member->is_array()) return std::unexpected(member_type_error(*member, "a sequence", name));
    return *member;
}

Result<std::optional<std::int64_t>> optional_signed(const OrderedJson& object, std::string_view name) {
    const OrderedJson* member = present_member(object, name);
    if (!member) return std::optional<std::int64_t>();
    if (member->is_number_integer() && !member->is_number_unsigned()) return std::optional(member->get<std::int64_t>());
    if (member->is_number_unsigned()) {
        const auto value = member->get<std::uint64_t>();
        if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::optional(static_cast<std::int64_t>(value));
        return fail(Error::Kind::InvalidInput, "invalid value: integer `" + std::to_string(value) +
                                                   "`, expected i64 for field `" + std::string(name) + "`");
    }
    return std::unexpected(member_type_error(*member, "i64", name));
}

Result<std::optional<double>> optional_number(const OrderedJson& object, std::string_view name) {
    const OrderedJson* member = present_member(object, name);
    if (!member) return std::optional<double>();
    if (!member->is_number()) return std::unexpected(member_type_error(*member, "f64", name));
    return std::optional(member->get<double>());
}

Result<std::vector<std::string>> string_list(const OrderedJson& object, std::string_view name) {
    std::vector<std::string> out;
    const OrderedJson* member = present_member(object, name);
    if (!member) return out;
    if (!member->is_array()) return std::unexpected(member_type_error(*member, "a sequence", name));
    out.reserve(member->size());
    for (const auto& item : *member) {
        if (!item.is_string()) return std::unexpected(member_type_error(item, "a string", name));
        out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace quorvane::base
