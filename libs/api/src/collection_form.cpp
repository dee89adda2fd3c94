// The JSON forms of collections and fields: the strict reader, the file form
// and the view.
#include <cmath>

#include "json_shape.hpp"
#include "quorvane/api/definition.hpp"

namespace quorvane::api {

using OJson = nlohmann::ordered_json;

namespace {

// The position of a word is the numeric value of its FieldKind: field_kind_name indexes with the
// enum and field_kind_from_word casts the index back. A new kind therefore needs its word at the
// matching place, or both directions name the wrong kind.
constexpr std::string_view kKindWords[] = {"text", "number", "bool", "date", "json", "relation", "user"};
// This list feeds the error text for an unknown key. What is accepted is decided by the if chain
// in field_from_value, so a new key has to be added in both places.
constexpr std::string_view kFieldKeys[] = {"name", "type", "required", "unique", "default",
                                           "min",  "max",  "choices",  "to",     "description"};
constexpr std::string_view kCollectionKeys[] = {"name", "description", "access", "owner", "fields"};

Result<std::string> read_text(const OJson& value) {
    if (!value.is_string()) return fail(Error::Kind::InvalidInput, shape::invalid_type(value, "a string"));
    return value.get<std::string>();
}

// An explicit null reads the same as a member that is left out: both give an empty optional.
Result<std::optional<std::string>> read_optional_text(const OJson& value) {
    if (value.is_null()) return std::optional<std::string>{};
    return std::optional<std::string>(QV_TRY(read_text(value)));
}

Result<bool> read_flag(const OJson& value) {
    if (!value.is_boolean()) return fail(Error::Kind::InvalidInput, shape::invalid_type(value, "a boolean"));
    return value.get<bool>();
}

// Whole and fractional numbers both pass and are held as double, so integers beyond 2^53 may be
// rounded to the nearest double.
Result<std::optional<double>> read_bound(const OJson& value) {
    if (value.is_null()) return std::optional<double>{};
    if (!value.is_number()) return fail(Error::Kind::InvalidInput, shape::invalid_type(value, "f64"));
    return std::optional<double>(value.get<double>());
}

Result<FieldKind> read_kind(const OJson& value) {
    if (!value.is_string()) return fail(Error::Kind::InvalidInput, shape::invalid_type(value, "enum FieldKind"));
    auto kind = field_kind_from_word(value.get<std::string>());
    // field_kind_from_word sees just the word, so its message goes through at_value together with
    // the JSON value it came from.
    if (!kind) return fail(Error::Kind::InvalidInput, shape::at_value(value, kind.error().message));
    return *kind;
}

// A number as the file form writes it: whole below 2^53 without fraction,
// otherwise the shortest form that reads back, null when not finite.
OJson bound_json(double value) {
    // JSON has no spelling for infinity or NaN.
    if (!std::isfinite(value)) return nullptr;
    // The magnitude test also guards the cast, because converting a double outside the int64 range
    // is undefined. So 3.0 is written as 3 and -0.0 as 0, while 2.5 fails the floor test and stays
    // a double.
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0) return static_cast<std::int64_t>(value);
    return value;
}

// Unset optionals and false flags are left out. The ordered JSON type keeps insertion order, so
// the order of these assignments is the order of the members in the output.
OJson field_json(const Field& field) {
    OJson out = OJson::object();
    out["name"] = field.name;
    out["type"] = field_kind_name(field.type);
    if (field.required) out["required"] = true;
    if (field.unique) out["unique"] = true;
    if (field.default_value) out["default"] = *field.default_value;
    if (field.min) out["min"] = bound_json(*field.min);
    if (field.max) out["max"] = bound_json(*field.max);
    if (field.choices) out["choices"] = *field.choices;
    if (field.to) out["to"] = *field.to;
    if (field.description) out["description"] = *field.description;
    return out;
}

// The part shared by the file form and the view. It leaves out the name, which collection_json
// writes first by itself, and it writes "fields" even when the list is empty.
void put_collection_members(OJson& out, const Collection& collection) {
    if (collection.description) out["description"] = *collection.description;
    if (collection.access) out["access"] = access_to_json(*collection.access);
    if (collection.owner) out["owner"] = *collection.owner;
    OJson fields = OJson::array();
    for (const auto& f : collection.fields) fields.push_back(field_json(f));
    out["fields"] = std::move(fields);
}

}  // namespace

// Returning data() as a C string works because every entry is made from a string literal and so
// ends in a zero byte. The kind must be one of the listed ones, as the index is used directly.
const char* field_kind_name(FieldKind kind) { return kKindWords[static_cast<int>(kind)].data(); }

// The match is exact, including case: "text" gives the first kind, "Text" is refused with the list
// of accepted words.
Result<FieldKind> field_kind_from_word(std::string_view word) {
    for (std::size_t i = 0; i < std::size(kKindWords); ++i)
        if (kKindWords[i] == word) return static_cast<FieldKind>(i);
    return fail(Error::Kind::InvalidInput,
                "unknown variant `" + std::string(word) + "`, expected " + shape::spellings(kKindWords));
}

// The pointer goes into the fields vector, so adding or removing fields can invalidate it. With
// equal names the first one wins, and no match gives nullptr.
const Field* Collection::field(std::string_view field_name) const {
    for (const auto& f : fields)
        if (f.name == field_name) return &f;
    return nullptr;
}

Result<Field> field_from_value(const OJson& value) {
    if (!value.is_object()) return fail(Error::Kind::InvalidInput, shape::invalid_type(value, "struct Field"));
    // Checked before the loop, where a second member with the same key would silently overwrite
    // the first.
    if (auto twice = shape::repeated_member(value)) return fail(Error::Kind::InvalidInput, *twice);
    Field field;
    // These flags tell an absent member from one whose value equals the initial state: {"name":
    // "", "type": "text"} passes here, {"type": "text"} does not.
    bool has_name = false, has_type = false;
    for (const auto& [key, item] : value.items()) {
        if (key == "name") {
            field.name = QV_TRY(read_text(item));
            has_name = true;
        } else if (key == "type") {
            field.type = QV_TRY(read_kind(item));
            has_type = true;
        } else if (key == "required") {
            field.required = QV_TRY(read_flag(item));
        } else if (key == "unique") {
            field.unique = QV_TRY(read_flag(item));
        } else if (key == "default") {
            // A null default counts as no default. Other values are kept as they stand, without a
            // look at the type, which may come later in the object because members are read in the
            // order they appear.
            if (!item.is_null()) field.default_value = item;
        } else if (key == "min") {
            field.min = QV_TRY(read_bound(item));
        } else if (key == "max") {
            field.max = QV_TRY(read_bound(item));
        } else if (key == "choices") {
            // Null leaves choices unset, while [] sets an empty list. field_json keeps the two
            // apart: the first is omitted, the second written as [].
            if (item.is_null()) continue;
            if (!item.is_array()) return fail(Error::Kind::InvalidInput, shape::invalid_type(item, "a sequence"));
            std::vector<std::string> choices;
            for (const auto& choice : item) choices.push_back(QV_TRY(read_text(choice)));
            field.choices = std::move(choices);
        } else if (key == "to") {
            field.to = QV_TRY(read_optional_text(item));
        } else if (key == "description") {
            field.description = QV_TRY(read_optional_text(item));
        } else {
            return fail(Error::Kind::InvalidInput, shape::unknown_field(value, key, kFieldKeys));
        }
    }
    // The name is tested first, so an empty object is reported as lacking its name, not its type.
    if (!has_name) return fail(Error::Kind::InvalidInput, shape::missing_field(value, "name"));
    if (!has_type) return fail(Error::Kind::InvalidInput, shape::missing_field(value, "type"));
    return field;
}

// No member is required, not even the name, since the text from collection_file_text carries none.
// A caller reading such text has to set the name itself.
Result<Collection> collection_from_value(const OJson& value) {
    if (!value.is_object()) return fail(Error::Kind::InvalidInput, shape::invalid_type(value, "struct Collection"));
    if (auto twice = shape::repeated_member(value)) return fail(Error::Kind::InvalidInput, *twice);
    Collection collection;
    for (const auto& [key, item] : value.items()) {
        if (key == "name") {
            collection.name = QV_TRY(read_text(item));
        } else if (key == "description") {
            collection.description = QV_TRY(read_optional_text(item));
        } else if (key == "access") {
            if (!item.is_null()) collection.access = QV_TRY(access_from_json(item));
        } else if (key == "owner") {
            collection.owner = QV_TRY(read_optional_text(item));
        } else if (key == "fields") {
            // Unlike the optional members, "fields" may be left out but may not be null.
            if (!item.is_array()) return fail(Error::Kind::InvalidInput, shape::invalid_type(item, "a sequence"));
            for (const auto& f : item) collection.fields.push_back(QV_TRY(field_from_value(f)));
        } else {
            return fail(Error::Kind::InvalidInput, shape::unknown_field(value, key, kCollectionKeys));
        }
    }
    return collection;
}

Result<Collection> parse_collection(std::string_view text) {
    auto value = QV_TRY(shape::parse_file_text(text));
    return collection_from_value(value);
}

// The name is not part of this text.
std::string collection_file_text(const Collection& collection) {
    OJson out = OJson::object();
    put_collection_members(out, collection);
    // The replace handler turns invalid UTF-8 into the replacement character, where the default
    // handler would throw. Valid non-ASCII text is written unescaped because the third argument is
    // false.
    return out.dump(2, ' ', false, OJson::error_handler_t::replace) + "\n";
}

OJson collection_json(const Collection& collection) {
    OJson out = OJson::object();
    out["name"] = collection.name;
    put_collection_members(out, collection);
    return out;
}

OJson problem_json(const Problem& problem) {
    OJson out = OJson::object();
    out["at"] = problem.at;
    out["message"] = problem.message;
    return out;
}

OJson problems_json(const Problems& problems) {
    OJson out = OJson::array();
    for (const auto& p : problems) out.push_back(problem_json(p));
    return out;
}

// Newlines stand between the problems, with none after the last, and an empty list gives empty
// text. Testing out is enough to detect the first round, because each problem adds at least ": ".
std::string problems_text(const Problems& problems) {
    std::string out;
    for (const auto& p : problems) {
        if (!out.empty()) out += "\n";
        out += p.at + ": " + p.message;
    }
    return out;
}

// Follows the rules of bound_json, so 3.0 reads "3" and a value that is not finite reads "null".
std::string number_text(double value) { return bound_json(value).dump(); }

}  // namespace quorvane::api
