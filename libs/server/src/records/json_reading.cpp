/*
 * Parses JSON text under a nesting limit and reads typed members out of the result, reporting
 * failures as error values. Text goes through parse_json_checked, where the parser feeds events to
 * a builder that grows the tree and can stop the parse. The required_ and optional_ readers then
 * look up one member each and copy its value out. They share the same lookup and the same error
 * wording, and callers are expected to run expect_object first, because a lookup in a non-object
 * looks like a missing field.
 */
#include "quorvane/server/records/json_reading.hpp"

#include <algorithm>
#include <vector>

namespace quorvane::server {
namespace {

// Builds the value from parser events, refusing excessive nesting and repeated
// checked members of the top-level object (the plain DOM parser keeps only the
// last of a repeated key, so it cannot see them).
class CheckedBuilder {
public:
    using number_integer_t = OrderedJson::number_integer_t;
    using number_unsigned_t = OrderedJson::number_unsigned_t;
    using number_float_t = OrderedJson::number_float_t;
    using string_t = OrderedJson::string_t;
    using binary_t = OrderedJson::binary_t;

    // The span is kept, not copied, so the array of names behind it must outlive the builder.
    explicit CheckedBuilder(std::span<const std::string_view> checked) : checked_(checked) {}

    // Returning true from an event lets the parser go on; false stops it. Scalars cannot break the
    // builder's rules, so they go straight to put.
    bool null() { return put(OrderedJson(nullptr)); }
    bool boolean(bool v) { return put(OrderedJson(v)); }
    bool number_integer(number_integer_t v) { return put(OrderedJson(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(OrderedJson(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(OrderedJson(v)); }
    bool string(string_t& v) { return put(OrderedJson(std::move(v))); }
    bool binary(binary_t& v) { return put(OrderedJson::binary(std::move(v))); }

    bool start_object(std::size_t) { return open(OrderedJson::object()); }
    bool start_array(std::size_t) { return open(OrderedJson::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // A stack of one means the key belongs to the outermost object, since arrays produce no keys.
    // With "id" checked, {"id":1,"id":2} fails at the second key, while {"x":{"id":1,"id":2}}
    // passes and keeps the 2.
    bool key(string_t& name) {
        if (stack_.size() == 1 && is_checked(name)) {
            if (std::find(seen_.begin(), seen_.end(), name) != seen_.end()) {
                error_ = Error(Error::Kind::InvalidInput, "duplicate field `" + name + "`");
                return false;
            }
            seen_.push_back(name);
        }
        // The name waits here until its value arrives; insert then uses it to pick the slot. Each
        // open container has its own entry, so a nested object does not overwrite the pending name
        // of its parent.
        keys_.back() = std::move(name);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        std::string message = ex.what();
        // Drop the library's "[json.exception.parse_error.101] " tag; keep "parse error at line…".
        if (auto tag_end = message.find("] "); message.starts_with("[json.exception") && tag_end != std::string::npos)
            message.erase(0, tag_end + 2);
        error_ = Error(Error::Kind::Parse, std::move(message));
        return false;
    }

    // The stored error is tested first because a refusal by the builder also makes the parser
    // report failure, and the general message would hide the real cause.
    Result<OrderedJson> finish(bool parsed) {
        if (error_) return std::unexpected(*error_);
        if (!parsed) return fail(Error::Kind::Parse, "the text is not a complete JSON value");
        return std::move(root_);
    }

private:
    bool is_checked(const std::string& name) const {
        return std::find(checked_.begin(), checked_.end(), name) != checked_.end();
    }

    // Inserts `value` into the innermost open container (or as the root) and returns it.
    OrderedJson* insert(OrderedJson&& value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        OrderedJson& top = *stack_.back();
        if (top.is_array()) {
            top.push_back(std::move(value));
            return &top.back();
        }
        // Indexing creates the slot or finds the existing one, so a repeated unchecked key takes
        // the last value but keeps its first position.
        OrderedJson& slot = top[keys_.back()];
        slot = std::move(value);
        return &slot;
    }

    bool put(OrderedJson&& value) {
        insert(std::move(value));
        return true;
    }

    bool open(OrderedJson&& container) {
        // The test runs before the push, so a depth of exactly kJsonNestingLimit is accepted and
        // the next opening bracket is refused.
        if (stack_.size() >= kJsonNestingLimit) {
            error_ = Error(Error::Kind::Parse, "recursion limit exceeded: more than " +
                                                   std::to_string(kJsonNestingLimit) + " nested arrays or objects");
            return false;
        }
        // Only the innermost container grows while a child is open, so this
        // pointer stays valid until the child is closed.
        stack_.push_back(insert(std::move(container)));
        // Pushed even for arrays, which leave it unused, so that keys_ and stack_ keep equal
        // length and keys_.back() matches the innermost container.
        keys_.emplace_back();
        return true;
    }

    // Both stacks must shrink together, or the parent's next value would be filed under the wrong
    // name.
    bool close() {
        stack_.pop_back();
        keys_.pop_back();
        return true;
    }

    std::span<const std::string_view> checked_;
    OrderedJson root_;
    // Points into root_, outermost container first; the nodes are owned by root_, not by this
    // list.
    std::vector<OrderedJson*> stack_;
    std::vector<std::string> keys_;
    // Holds just the checked names met so far at the top level, so the search stays short.
    std::vector<std::string> seen_;
    std::optional<Error> error_;
};

// Returns null for an absent member, but a real pointer for one whose value is JSON null; the
// readers below rely on that difference. The pointer is good while the object is unchanged.
const OrderedJson* find_member(const OrderedJson& object, std::string_view name) {
    auto it = object.find(std::string(name));
    return it == object.end() ? nullptr : &*it;
}

// Extends the plain type error with the member's name, as in "invalid type: integer `5`, expected
// a string for field `id`".
Error member_type_error(const OrderedJson& value, std::string_view expected, std::string_view name) {
    Error error = invalid_type(value, expected);
    error.message += " for field `" + std::string(name) + "`";
    return error;
}

}  // namespace

Result<OrderedJson> parse_json_checked(std::string_view text, std::span<const std::string_view> checked) {
    CheckedBuilder builder(checked);
    bool parsed = false;
    try {
        // The parser also refuses text after the value, so "{} x" fails instead of yielding an
        // empty object.
        parsed = OrderedJson::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception& ex) {
        return fail(Error::Kind::Parse, ex.what());
    }
    return builder.finish(parsed);
}

// Scalars are shown with their value, 5 as "integer `5`", while arrays and objects are named by
// kind alone, which keeps large contents out of error messages. A string needs no backticks
// because the dump already quotes it.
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

// Here `expected` is the text put into the message, not a type that is looked up.
Status expect_object(const OrderedJson& value, std::string_view expected) {
    if (!value.is_object()) return std::unexpected(invalid_type(value, expected));
    return ok();
}

Result<std::string> required_string(const OrderedJson& object, std::string_view name) {
    const OrderedJson* member = find_member(object, name);
    if (member == nullptr) return std::unexpected(missing_field(name));
    // A null member ends up here, so it is reported as a wrong type and not as a missing field.
    if (!member->is_string()) return std::unexpected(member_type_error(*member, "a string", name));
    return member->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const OrderedJson& object, std::string_view name) {
    const OrderedJson* member = find_member(object, name);
    // Absent and null both mean "not given"; a value of another type is still an error and is not
    // dropped silently.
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

// An empty result means the member was absent or null, which lets the caller tell that apart from
// an explicit false.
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
    // The limit itself is allowed: with max 10, 10 passes and 11 fails.
    if (value > max)
        return fail(Error::Kind::InvalidInput, "invalid value: integer `" + std::to_string(value) +
                                                   "`, expected an integer up to " + std::to_string(max) +
                                                   " for field `" + std::string(name) + "`");
    return value;
}

// Null counts as a value here and is returned as such; absence is the one error.
Result<OrderedJson> required_value(const OrderedJson& object, std::string_view name) {
    const OrderedJson* member = find_member(object, name);
    if (member == nullptr) return std::unexpected(missing_field(name));
    return *member;
}

// Unlike required_value, this folds null into "not given", so the caller cannot tell the two
// apart.
Result<std::optional<OrderedJson>> optional_value(const OrderedJson& object, std::string_view name) {
    const OrderedJson* member = find_member(object, name);
    if (member == nullptr || member->is_null()) return std::optional<OrderedJson>();
    return std::optional<OrderedJson>(*member);
}

// Checks the container alone and returns a copy; the types of the elements are left to the caller.
Result<OrderedJson> required_array(const OrderedJson& object, std::string_view name) {
    const OrderedJson* member = find_member(object, name);
    if (member == nullptr) return std::unexpected(missing_field(name));
    if (!member->is_array()) return std::unexpected(member_type_error(*member, "a sequence", name));
    return *member;
}

}  // namespace quorvane::server
