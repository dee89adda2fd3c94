#include "quorvane/server/terminal/control_msg.hpp"

#include <nlohmann/json.hpp>

#include "quorvane/base/json.hpp"

namespace quorvane::server::terminal {
namespace {

using Json = nlohmann::json;

Error unreadable(std::string message) { return Error{Error::Kind::InvalidInput, std::move(message)}; }

// The members of a frame by name, from either of its two forms.
class Fields {
public:
    static Result<Fields> of(const Json& frame, std::vector<std::string_view> order_by_type(std::string_view)) {
        Fields out;
        if (frame.is_object()) {
            auto type = frame.find("type");
            if (type == frame.end()) return std::unexpected(unreadable("missing field `type`"));
            if (!type->is_string()) return std::unexpected(unreadable("invalid type: expected a string for `type`"));
            out.type_ = type->get<std::string>();
            out.object_ = &frame;
            return out;
        }
        if (frame.is_array()) {
            if (frame.empty() || !frame[0].is_string())
                return std::unexpected(unreadable("invalid length 0, expected the type word first"));
            out.type_ = frame[0].get<std::string>();
            out.array_ = &frame;
            out.order_ = order_by_type(out.type_);
            return out;
        }
        return std::unexpected(unreadable("invalid type: expected an object or an array"));
    }
    const std::string& type() const { return type_; }
    const Json* get(std::string_view name) const {
        if (object_) {
            auto it = object_->find(name);
            return it == object_->end() ? nullptr : &*it;
        }
        for (std::size_t i = 0; i < order_.size(); ++i) {
            if (order_[i] == name) return i + 1 < array_->size() ? &(*array_)[i + 1] : nullptr;
        }
        return nullptr;
    }

private:
    std::string type_;
    const Json* object_ = nullptr;
    const Json* array_ = nullptr;
    std::vector<std::string_view> order_;
};

Result<std::uint16_t> read_u16(const Fields& fields, std::string_view name) {
    const Json* value = fields.get(name);
    if (!value) return std::unexpected(unreadable("missing field `" + std::string(name) + "`"));
    if (value->is_number_unsigned() && value->get<std::uint64_t>() <= 65535) return value->get<std::uint16_t>();
    if (value->is_number_integer() && !value->is_number_unsigned())
        return std::unexpected(unreadable("invalid value: integer `" + value->dump() + "`, expected u16"));
    return std::unexpected(
        unreadable("invalid value for `" + std::string(name) + "`: " + value->dump() + ", expected u16"));
}

Result<Resize> read_resize(const Fields& fields) {
    Resize out;
    out.cols = QV_TRY(read_u16(fields, "cols"));
    out.rows = QV_TRY(read_u16(fields, "rows"));
    return out;
}

Error unknown_variant(const std::string& type, std::string_view expected) {
    return unreadable("unknown variant `" + type + "`, expected " + std::string(expected));
}

Result<Json> read_frame(std::string_view text) {
    auto json = base::parse_json_strict(text);
    if (!json) return std::unexpected(unreadable(json.error().message));
    return std::move(*json);
}

Result<ExecRequest> read_exec(const Fields& fields) {
    ExecRequest out;
    const Json* command = fields.get("command");
    if (!command) return std::unexpected(unreadable("missing field `command`"));
    if (!command->is_string()) return std::unexpected(unreadable("invalid type for `command`: expected a string"));
    out.command = command->get<std::string>();
    if (const Json* args = fields.get("args")) {
        if (!args->is_array()) return std::unexpected(unreadable("invalid type for `args`: expected a sequence"));
        for (const auto& arg : *args) {
            if (!arg.is_string()) return std::unexpected(unreadable("invalid type in `args`: expected a string"));
            out.args.push_back(arg.get<std::string>());
        }
    }
    if (const Json* cwd = fields.get("cwd"); cwd && !cwd->is_null()) {
        if (!cwd->is_string()) return std::unexpected(unreadable("invalid type for `cwd`: expected a string"));
        out.cwd = cwd->get<std::string>();
    }
    if (const Json* timeout = fields.get("timeout_ms"); timeout && !timeout->is_null()) {
        if (!timeout->is_number_unsigned())
            return std::unexpected(unreadable("invalid value for `timeout_ms`: " + timeout->dump() + ", expected u64"));
        out.timeout_ms = timeout->get<std::uint64_t>();
    }
    if (const Json* env = fields.get("env"); env && !env->is_null()) {
        if (!env->is_object()) return std::unexpected(unreadable("invalid type for `env`: expected a map"));
        std::map<std::string, std::string> values;
        for (const auto& [key, value] : env->items()) {
            if (!value.is_string()) return std::unexpected(unreadable("invalid type in `env`: expected a string"));
            values[key] = value.get<std::string>();
        }
        out.env = std::move(values);
    }
    return out;
}

std::vector<std::string_view> terminal_order(std::string_view type) {
    if (type == "resize") return {"cols", "rows"};
    return {};
}

std::vector<std::string_view> exec_order(std::string_view type) {
    if (type == "exec") return {"command", "args", "cwd", "timeout_ms", "env"};
    if (type == "resize") return {"cols", "rows"};
    return {};
}

}  // namespace

Result<ControlMsg> parse_control_msg(std::string_view text) {
    const Json frame = QV_TRY(read_frame(text));
    const Fields fields = QV_TRY(Fields::of(frame, terminal_order));
    if (fields.type() == "resize") return ControlMsg{QV_TRY(read_resize(fields))};
    if (fields.type() == "pause") return ControlMsg{Pause{}};
    if (fields.type() == "resume") return ControlMsg{Resume{}};
    return std::unexpected(unknown_variant(fields.type(), "one of `resize`, `pause`, `resume`"));
}

Result<ExecControlMsg> parse_exec_control_msg(std::string_view text) {
    const Json frame = QV_TRY(read_frame(text));
    const Fields fields = QV_TRY(Fields::of(frame, exec_order));
    if (fields.type() == "exec") return ExecControlMsg{QV_TRY(read_exec(fields))};
    if (fields.type() == "resize") return ExecControlMsg{QV_TRY(read_resize(fields))};
    if (fields.type() == "kill") return ExecControlMsg{Kill{}};
    return std::unexpected(unknown_variant(fields.type(), "one of `exec`, `resize`, `kill`"));
}

}  // namespace quorvane::server::terminal
