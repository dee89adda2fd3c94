#include "json_read.hpp"

#include "quorvane/base/json.hpp"

namespace quorvane::radu {

Result<nlohmann::json> read_json_record(std::string_view text) {
    bool duplicate = false;
    base::JsonReadOptions options;
    options.formatter = [&](const base::JsonErrorInfo& info) {
        if (info.problem == base::JsonProblem::DuplicateKey) {
            duplicate = true;
            return "duplicate field `" + info.key + "` at line " + std::to_string(info.line) + " column " +
                   std::to_string(info.column);
        }
        return base::format_json_message("{detail} at line {line} column {column}", info);
    };
    auto parsed = base::parse_json_strict(text, options);
    if (!parsed) return fail(duplicate ? Error::Kind::InvalidInput : Error::Kind::Parse, parsed.error().message);
    return std::move(*parsed);
}

std::string json_kind(const nlohmann::json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case nlohmann::json::value_t::string: return "string " + v.dump();
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace quorvane::radu
