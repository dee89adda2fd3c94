/*
 * Turns the named arguments of a command call into typed values, or into InvalidInput errors that
 * tell the page which key and command were wrong. The getters first look the key up through
 * member(), then pass the JSON value to a decoder that knows neither key nor command, and finally
 * wrap the decoder's message with both. Records are also checked for repeated fields, which the
 * parsed JSON no longer shows, so their decoders take the payload and a JSON pointer to the
 * record. Optional getters treat an absent key and a null alike, as no value.
 */
#include "quorvane/desktop/commands/arguments.hpp"

#include <limits>

#include "quorvane/base/json_members.hpp"
#include "quorvane/desktop/commands/command_host.hpp"

namespace quorvane::desktop {
namespace {

using Inner = Result<void>;

std::string type_error(const Json& value, std::string_view wanted) { return base::invalid_type(value, wanted).message; }

// Integers as the page's JSON gives them: a negative or too large one is an
// invalid value, anything that is not an integer an invalid type.
Result<std::uint64_t> decode_unsigned(const Json& value, std::uint64_t max, std::string_view wanted) {
    // A non-negative integer from parsed text is held as unsigned, so an integer that is not
    // unsigned is negative. Thus -3 is an invalid value, while 3.5 or "3" falls to the next test
    // as an invalid type.
    if (value.is_number_integer() && !value.is_number_unsigned())
        return fail(Error::Kind::InvalidInput,
                    "invalid value: " + base::describe_json(value) + ", expected " + std::string(wanted));
    if (!value.is_number_unsigned()) return fail(Error::Kind::InvalidInput, type_error(value, wanted));
    const auto number = value.get<std::uint64_t>();
    // The bound is inclusive: with the u32 maximum, 4294967295 passes and 4294967296 is refused.
    // Callers rely on this when they narrow the result with a cast.
    if (number > max)
        return fail(Error::Kind::InvalidInput,
                    "invalid value: " + base::describe_json(value) + ", expected " + std::string(wanted));
    return number;
}

Result<std::string> decode_text(const Json& value) {
    if (!value.is_string()) return fail(Error::Kind::InvalidInput, type_error(value, "a string"));
    return value.get<std::string>();
}

Result<std::optional<std::string>> decode_optional_text(const Json& value) {
    if (value.is_null()) return std::optional<std::string>();
    return std::optional<std::string>(QV_TRY(decode_text(value)));
}

// The reading of one record argument: members in the text's order, the
// record's own fields checked as they come (a repeated one refused), then
// the missing required ones named in field order.
class RecordReader {
public:
    // Keeps references to the payload and the value, so a reader must not outlive them. The value
    // has to be an object, which the decoders test before they build one.
    RecordReader(const CallPayload& payload, std::string pointer, const Json& value)
        : payload_(payload), pointer_(std::move(pointer)), value_(value) {}

    // Calls `read(name, member)` for each member named in `fields`, in the
    // order the object lists them; the first failure stops the reading.
    template <typename F>
    Inner each(std::initializer_list<std::string_view> fields, F&& read) const {
        for (const auto& [name, member] : value_.items()) {
            // Unknown members are skipped without an error, even when they are repeated.
            bool known = false;
            for (auto field : fields) known = known || field == name;
            if (!known) continue;
            // Asked before the member is read, so a repeated field is reported as a duplicate even
            // if its value is bad too. The name needs no escaping here, as it equals one of the
            // listed fields and none of those contains "~" or "/".
            if (payload_.repeated(pointer_ + "/" + name))
                return fail(Error::Kind::InvalidInput, "duplicate field `" + name + "`");
            QV_TRY(read(std::string_view(name), member));
        }
        return {};
    }

    // Called after each(), so a bad value is reported ahead of a missing field. A null member
    // counts as present here; for a token, decode_text has already refused it.
    Inner require(std::initializer_list<std::string_view> fields) const {
        for (auto field : fields)
            if (!value_.contains(std::string(field)))
                return fail(Error::Kind::InvalidInput, base::missing_field(field).message);
        return {};
    }

private:
    const CallPayload& payload_;
    std::string pointer_;
    const Json& value_;
};

// Builds one step of a JSON pointer, in which "~" and "/" are escaped: the key a/b~c becomes
// /a~1b~0c. Without this a slash in a key would read as a further level.
std::string pointer_of(std::string_view key) {
    std::string out = "/";
    for (char c : key) {
        if (c == '~')
            out += "~0";
        else if (c == '/')
            out += "~1";
        else
            out += c;
    }
    return out;
}

Result<Rect> decode_rect(const CallPayload& payload, const std::string& pointer, const Json& value) {
    Rect rect;
    // Also as a sequence of exactly x, y, w and h.
    if (value.is_array()) {
        // The length is judged before any element, so [1, "a"] is reported for its length of 2 and
        // not for the string.
        if (value.size() != 4)
            return fail(Error::Kind::InvalidInput,
                        "invalid length " + std::to_string(value.size()) + ", expected struct Rect with 4 elements");
        std::uint32_t* slots[4] = {&rect.x, &rect.y, &rect.w, &rect.h};
        for (std::size_t i = 0; i < 4; ++i)
            *slots[i] = static_cast<std::uint32_t>(
                QV_TRY(decode_unsigned(value[i], std::numeric_limits<std::uint32_t>::max(), "u32")));
        return rect;
    }
    if (!value.is_object()) return fail(Error::Kind::InvalidInput, type_error(value, "struct Rect"));
    RecordReader reader(payload, pointer, value);
    QV_TRY(reader.each({"x", "y", "w", "h"}, [&](std::string_view name, const Json& member) -> Inner {
        const auto number = QV_TRY(decode_unsigned(member, std::numeric_limits<std::uint32_t>::max(), "u32"));
        // each() passes on just the four listed names, so what is left at the end is h.
        auto& slot = name == "x" ? rect.x : name == "y" ? rect.y : name == "w" ? rect.w : rect.h;
        slot = static_cast<std::uint32_t>(number);
        return {};
    }));
    QV_TRY(reader.require({"x", "y", "w", "h"}));
    return rect;
}

Result<RelayOpts> decode_relay(const CallPayload& payload, const std::string& pointer, const Json& value) {
    if (!value.is_object()) return fail(Error::Kind::InvalidInput, type_error(value, "struct RelayOpts"));
    RelayOpts opts;
    RecordReader reader(payload, pointer, value);
    // The token is required; a workspaceRoot that is null or absent is no error.
    QV_TRY(reader.each({"token", "workspaceRoot"}, [&](std::string_view name, const Json& member) -> Inner {
        if (name == "token")
            opts.token = QV_TRY(decode_text(member));
        else
            opts.workspace_root = QV_TRY(decode_optional_text(member));
        return {};
    }));
    QV_TRY(reader.require({"token"}));
    return opts;
}

Result<MemoryOpts> decode_memory(const CallPayload& payload, const std::string& pointer, const Json& value) {
    if (!value.is_object()) return fail(Error::Kind::InvalidInput, type_error(value, "struct MemoryOpts"));
    MemoryOpts opts;
    RecordReader reader(payload, pointer, value);
    // sleepModel is stored as the JSON it came as, with no check of its shape here. A null leaves
    // the field as it was constructed, just as if the member were absent.
    QV_TRY(reader.each({"token", "sleepModel", "projectPath"}, [&](std::string_view name, const Json& member) -> Inner {
        if (name == "token")
            opts.token = QV_TRY(decode_text(member));
        else if (name == "projectPath")
            opts.project_path = QV_TRY(decode_optional_text(member));
        else if (!member.is_null())
            opts.sleep_model = member;
        return {};
    }));
    QV_TRY(reader.require({"token"}));
    return opts;
}

// A bridged model's found values are worded as its JSON layer words them:
// null is the "unit value".
std::string bridged_type_error(const Json& value, std::string_view wanted) {
    if (value.is_null()) return "invalid type: unit value, expected " + std::string(wanted);
    return type_error(value, wanted);
}

Result<std::string> bridged_text(const Json& value) {
    if (!value.is_string()) return fail(Error::Kind::InvalidInput, bridged_type_error(value, "a string"));
    return value.get<std::string>();
}

// An object (its three members visited in name order, others skipped) or
// an array of exactly base_url, api_key and model_id.
Result<BridgedModel> decode_bridged_model(const CallPayload& payload, const std::string& pointer, const Json& value) {
    BridgedModel model;
    // In the order of the array form. The object form below visits the same slots by name, so with
    // a bad api_key and a bad base_url the error is about api_key.
    std::string* slots[3] = {&model.base_url, &model.api_key, &model.model_id};
    if (value.is_array()) {
        // Unlike a Rect, elements are decoded before the length is judged: [1] fails on the type
        // of its element, ["a", "b"] with invalid length 2, and an array of four strings after the
        // loop with invalid length 4.
        for (std::size_t i = 0; i < 3; ++i) {
            if (i >= value.size())
                return fail(Error::Kind::InvalidInput,
                            "invalid length " + std::to_string(i) + ", expected struct BridgedModel with 3 elements");
            *slots[i] = QV_TRY(bridged_text(value[i]));
        }
        if (value.size() > 3)
            return fail(Error::Kind::InvalidInput,
                        "invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
        return model;
    }
    if (!value.is_object()) return fail(Error::Kind::InvalidInput, bridged_type_error(value, "struct BridgedModel"));
    // Name order: api_key, base_url, model_id.
    for (const auto& [name, slot] :
         {std::pair{"api_key", slots[1]}, std::pair{"base_url", slots[0]}, std::pair{"model_id", slots[2]}}) {
        auto member = value.find(name);
        if (member == value.end()) continue;
        if (payload.repeated(pointer + "/" + name))
            return fail(Error::Kind::InvalidInput, "duplicate field `" + std::string(name) + "`");
        *slot = QV_TRY(bridged_text(*member));
    }
    // Missing members are looked for in field order, so an empty object is reported for base_url.
    for (const char* name : {"base_url", "api_key", "model_id"})
        if (!value.contains(name)) return fail(Error::Kind::InvalidInput, base::missing_field(name).message);
    return model;
}

}  // namespace

const ManagedStates& Arguments::states() const { return call_.host->states(); }

std::string Arguments::missing_state(std::string_view key) const {
    return "command " + call_.command + " needs the state `" + std::string(key) +
           "`, which was not registered before the command was used";
}

// Applied once per failure. Errors from member() already carry this prefix, so the getters return
// those as they are and wrap the decoders' messages alone.
std::string Arguments::wrap(std::string_view key, std::string_view inner) const {
    return "invalid args `" + std::string(key) + "` for command `" + call_.command + "`: " + std::string(inner);
}

Result<const Json*> Arguments::member(std::string_view key, bool optional) const {
    // An empty key is refused for required arguments; an optional one is looked up like any other.
    if (!optional && key.empty())
        return fail(Error::Kind::InvalidInput,
                    wrap(key, "command " + call_.command + " has an argument with no name with a non-optional value"));
    // A bytes payload has no keys, and this is an error for optional arguments too, not an absent
    // value.
    if (call_.payload.is_bytes())
        return fail(Error::Kind::InvalidInput,
                    wrap(key, "command " + call_.command + " expected a value for key " + std::string(key) +
                                  " but the IPC call used a bytes payload"));
    const Json* payload = call_.payload.json();
    const Json* found = nullptr;
    // A missing payload, or one that is not an object, is treated like an object without the key.
    if (payload != nullptr && payload->is_object()) {
        auto it = payload->find(std::string(key));
        if (it != payload->end()) found = &*it;
    }
    if (found == nullptr) {
        // A null pointer is a success and can come back for optional arguments alone, so the
        // required getters dereference the result without a test.
        if (optional) return nullptr;
        return fail(Error::Kind::InvalidInput,
                    wrap(key, "command " + call_.command + " missing required key " + std::string(key)));
    }
    // For a required argument a JSON null is returned as found, and it is up to the decoder to
    // refuse it.
    if (optional && found->is_null()) return nullptr;
    return found;
}

Result<std::string> Arguments::text(std::string_view key) const {
    const Json* value = QV_TRY(member(key, false));
    auto decoded = decode_text(*value);
    if (!decoded) return fail(Error::Kind::InvalidInput, wrap(key, decoded.error().message));
    return std::move(*decoded);
}

Result<std::optional<std::string>> Arguments::optional_text(std::string_view key) const {
    const Json* value = QV_TRY(member(key, true));
    if (value == nullptr) return std::optional<std::string>();
    auto decoded = decode_text(*value);
    if (!decoded) return fail(Error::Kind::InvalidInput, wrap(key, decoded.error().message));
    return std::optional<std::string>(std::move(*decoded));
}

Result<std::uint64_t> Arguments::unsigned64(std::string_view key) const {
    const Json* value = QV_TRY(member(key, false));
    // With the full 64-bit range as its maximum, a negative number is what remains to be an
    // invalid value.
    auto decoded = decode_unsigned(*value, std::numeric_limits<std::uint64_t>::max(), "u64");
    if (!decoded) return fail(Error::Kind::InvalidInput, wrap(key, decoded.error().message));
    return *decoded;
}

Result<std::optional<std::uint32_t>> Arguments::optional_unsigned32(std::string_view key) const {
    const Json* value = QV_TRY(member(key, true));
    if (value == nullptr) return std::optional<std::uint32_t>();
    auto decoded = decode_unsigned(*value, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!decoded) return fail(Error::Kind::InvalidInput, wrap(key, decoded.error().message));
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*decoded));
}

Result<bool> Arguments::flag(std::string_view key) const {
    const Json* value = QV_TRY(member(key, false));
    // Takes true and false alone; 0, 1 and "true" are type errors.
    if (!value->is_boolean()) return fail(Error::Kind::InvalidInput, wrap(key, type_error(*value, "a boolean")));
    return value->get<bool>();
}

Result<Json> Arguments::json(std::string_view key) const {
    const Json* value = QV_TRY(member(key, false));
    // Returns a copy of whatever was found. An explicit null is passed on as a value, while an
    // absent key is still an error.
    return *value;
}

Result<Rect> Arguments::rect(std::string_view key) const {
    const Json* value = QV_TRY(member(key, false));
    // The pointer names the argument inside the payload, so for a key area the repeated-field
    // check asks about /area/x and so on.
    auto decoded = decode_rect(call_.payload, pointer_of(key), *value);
    if (!decoded) return fail(Error::Kind::InvalidInput, wrap(key, decoded.error().message));
    return *decoded;
}

Result<std::optional<RelayOpts>> Arguments::optional_relay(std::string_view key) const {
    const Json* value = QV_TRY(member(key, true));
    if (value == nullptr) return std::optional<RelayOpts>();
    auto decoded = decode_relay(call_.payload, pointer_of(key), *value);
    if (!decoded) return fail(Error::Kind::InvalidInput, wrap(key, decoded.error().message));
    return std::optional<RelayOpts>(std::move(*decoded));
}

Result<std::optional<MemoryOpts>> Arguments::optional_memory(std::string_view key) const {
    const Json* value = QV_TRY(member(key, true));
    if (value == nullptr) return std::optional<MemoryOpts>();
    auto decoded = decode_memory(call_.payload, pointer_of(key), *value);
    if (!decoded) return fail(Error::Kind::InvalidInput, wrap(key, decoded.error().message));
    return std::optional<MemoryOpts>(std::move(*decoded));
}

Result<std::optional<BridgedModels>> Arguments::optional_bridged(std::string_view key) const {
    const Json* value = QV_TRY(member(key, true));
    if (value == nullptr) return std::optional<BridgedModels>();
    // An empty object passes and gives an empty map, which differs from the missing value returned
    // for an absent key or a null.
    if (!value->is_object()) return fail(Error::Kind::InvalidInput, wrap(key, type_error(*value, "a map")));
    BridgedModels models;
    const std::string pointer = pointer_of(key);
    for (const auto& [selection, entry] : value->items()) {
        // Both parts are escaped, since a selection may hold a slash: for a key models, the entry
        // a/b is checked under /models/a~1b. The first bad entry fails the whole argument.
        auto model = decode_bridged_model(call_.payload, pointer + pointer_of(selection), entry);
        if (!model) return fail(Error::Kind::InvalidInput, wrap(key, model.error().message));
        models[selection] = std::move(*model);
    }
    return std::optional<BridgedModels>(std::move(models));
}

Result<Channel> Arguments::channel(std::string_view key) const {
    const Json* value = QV_TRY(member(key, false));
    const char* wanted = "a channel reference {\"__channel\": n}";
    // Further members beside __channel are ignored.
    if (!value->is_object() || !value->contains("__channel"))
        return fail(Error::Kind::InvalidInput, wrap(key, type_error(*value, wanted)));
    // The wanted text describes the whole reference, so {"__channel": -1} is answered with the
    // expected form and not just with an integer type.
    auto id = decode_unsigned(value->at("__channel"), std::numeric_limits<std::uint64_t>::max(), wanted);
    if (!id) return fail(Error::Kind::InvalidInput, wrap(key, id.error().message));
    // The channel is given the address of the host's events and sends through it when it is not
    // routed to a page, so the host has to outlive such sends.
    return Channel(*id, &call_.host->events(), call_.page, call_.document);
}

}  // namespace quorvane::desktop
