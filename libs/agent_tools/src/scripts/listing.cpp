/*
 * Decodes the JSON of package listings, runs and saved scripts into typed records, refusing bad
 * shapes with a decode error. Each reader opens its value through Members, which finds the fields
 * by name or, where allowed, by array position, and then converts them one by one. Readers nest:
 * read_listing_record calls read_package and read_run, and read_package calls read_script. One bad
 * item therefore fails the whole record around it. The order of a reader's kNames fixes the
 * indexes it passes to at().
 */
#include "quorvane/agent_tools/scripts/listing.hpp"

#include "quorvane/agent_tools/executor/params.hpp"

#include <array>
#include <limits>
#include <string_view>
#include <utility>

namespace quorvane::agent_tools::scripts {
namespace {

std::unexpected<Error> refuse(std::string message) { return fail(decode_error(std::move(message))); }

std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
    return "invalid type: " + unexpected_json_text(value) + ", expected " + std::string(expected);
}

// The members of one record, found by name in an object or by position in an array.
template <std::size_t N>
class Members {
public:
    // `positional`: whether an array may stand for the record.
    static Result<Members> open(const nlohmann::json& value, std::string_view record,
                                const std::array<std::string_view, N>& names, bool positional) {
        // The pointers set below refer into the caller's value, so a Members must not outlive the
        // JSON it was opened on.
        Members members;
        members.record_ = record;
        if (value.is_object()) {
            // Names are looked up one at a time, so unknown keys in the object are ignored, and an
            // absent name leaves its slot null.
            for (std::size_t i = 0; i < N; ++i) {
                if (auto it = value.find(names[i]); it != value.end()) members.values_[i] = &*it;
            }
            return members;
        }
        if (positional && value.is_array()) {
            // A shorter array is accepted here and leaves its last slots null. Only a longer one
            // is refused: three elements for a two-field Script give "invalid length 3".
            if (value.size() > N) {
                return refuse("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
            }
            members.positional_ = true;
            for (std::size_t i = 0; i < value.size(); ++i) members.values_[i] = &value[i];
            return members;
        }
        return refuse(invalid_type(value, "struct " + std::string(record)));
    }

    // Null means the member is absent. A member that is present as JSON null gives a valid pointer
    // to a null value, which the readers treat differently.
    const nlohmann::json* at(std::size_t i) const { return values_[i]; }

    // The message for the required member `i` when it is not there (a
    // positional record counts the members before it as read).
    std::string missing(std::size_t i, std::string_view name) const {
        // The index doubles as the count of members read: a Run given as ["web"] lacks member 1
        // and reports "invalid length 1, expected struct Run with 7 elements".
        if (positional_) {
            return "invalid length " + std::to_string(i) + ", expected struct " + std::string(record_) + " with " +
                   std::to_string(N) + " elements";
        }
        return "missing field `" + std::string(name) + "`";
    }

private:
    std::array<const nlohmann::json*, N> values_{};
    std::string_view record_;
    bool positional_ = false;
};

Result<std::string> string_or_empty(const nlohmann::json* value) {
    // Only absence reads as empty. An explicit JSON null is not a string and is refused, unlike in
    // optional_int.
    if (value == nullptr) return std::string();
    if (!value->is_string()) return refuse(invalid_type(*value, "a string"));
    return value->get<std::string>();
}

// A signed integer of the given range; null and absence read as none.
template <typename Int>
Result<std::optional<Int>> optional_int(const nlohmann::json* value, std::string_view type) {
    if (value == nullptr || value->is_null()) return std::optional<Int>();
    const auto out_of_range = [&] {
        return refuse("invalid value: integer `" + value->dump() + "`, expected " + std::string(type));
    };
    // Must come before the signed branch, since is_number_integer() also holds for unsigned
    // numbers and reading a huge one as int64 would change its value.
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        // Compared as uint64 so that nothing wraps first. For i32, 2147483648 is one above the
        // maximum and is refused, while 2147483647 passes.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return out_of_range();
        return std::optional<Int>(static_cast<Int>(v));
    }
    // Reached by signed values such as -1. Floating-point numbers match neither branch and end as
    // an invalid type, even when they are whole.
    if (value->is_number_integer()) {
        const auto v = value->get<std::int64_t>();
        if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max()) return out_of_range();
        return std::optional<Int>(static_cast<Int>(v));
    }
    return refuse(invalid_type(*value, type));
}

}  // namespace

Result<Script> read_script(const nlohmann::json& value) {
    static constexpr std::array<std::string_view, 2> kNames = {"name", "command"};
    // A script may also come as an array: ["dev", "vite"] reads as name "dev" and command "vite".
    // The command may be left out, the name may not.
    const auto members = QV_TRY(Members<2>::open(value, "Script", kNames, true));
    Script out;
    if (members.at(0) == nullptr) return refuse(members.missing(0, "name"));
    out.name = QV_TRY(decode_string(*members.at(0)));
    out.command = QV_TRY(string_or_empty(members.at(1)));
    return out;
}

Result<Package> read_package(const nlohmann::json& value) {
    static constexpr std::array<std::string_view, 3> kNames = {"dir", "manager", "scripts"};
    // Packages are accepted as objects only, although the scripts inside them may be arrays.
    const auto members = QV_TRY(Members<3>::open(value, "Package", kNames, false));
    Package out;
    out.dir = QV_TRY(string_or_empty(members.at(0)));
    out.manager = QV_TRY(string_or_empty(members.at(1)));
    if (const nlohmann::json* scripts = members.at(2)) {
        if (!scripts->is_array()) return refuse(invalid_type(*scripts, "a sequence"));
        for (const auto& item : *scripts) out.scripts.push_back(QV_TRY(read_script(item)));
    }
    return out;
}

Result<Run> read_run(const nlohmann::json& value) {
    static constexpr std::array<std::string_view, 7> kNames = {"dir",      "script",    "state", "started_at",
                                                               "ended_at", "exit_code", "url"};
    const auto members = QV_TRY(Members<7>::open(value, "Run", kNames, true));
    Run out;
    out.dir = QV_TRY(string_or_empty(members.at(0)));
    // Checked in member order, so a run without both script and state is reported as lacking
    // script.
    if (members.at(1) == nullptr) return refuse(members.missing(1, "script"));
    out.script = QV_TRY(decode_string(*members.at(1)));
    if (members.at(2) == nullptr) return refuse(members.missing(2, "state"));
    out.state = QV_TRY(decode_string(*members.at(2)));
    out.started_at = QV_TRY(optional_int<std::int64_t>(members.at(3), "i64"));
    out.ended_at = QV_TRY(optional_int<std::int64_t>(members.at(4), "i64"));
    out.exit_code = QV_TRY(optional_int<std::int32_t>(members.at(5), "i32"));
    // A null url counts as none, like the null times and exit code above; the run then has no
    // address.
    if (const nlohmann::json* url = members.at(6); url != nullptr && !url->is_null()) {
        out.url = QV_TRY(decode_string(*url));
    }
    return out;
}

Result<Listing> read_listing_record(const nlohmann::json& value) {
    static constexpr std::array<std::string_view, 2> kNames = {"packages", "runs"};
    const auto members = QV_TRY(Members<2>::open(value, "Listing", kNames, false));
    Listing out;
    // Both lists are optional, so an empty object reads as a listing without packages or runs.
    if (const nlohmann::json* packages = members.at(0)) {
        if (!packages->is_array()) return refuse(invalid_type(*packages, "a sequence"));
        for (const auto& item : *packages) out.packages.push_back(QV_TRY(read_package(item)));
    }
    if (const nlohmann::json* runs = members.at(1)) {
        if (!runs->is_array()) return refuse(invalid_type(*runs, "a sequence"));
        for (const auto& item : *runs) out.runs.push_back(QV_TRY(read_run(item)));
    }
    return out;
}

Result<Saved> read_saved(const nlohmann::json& value) {
    static constexpr std::array<std::string_view, 9> kNames = {"id",  "title",  "description", "command",       "shell",
                                                               "dir", "params", "dangerous",   "agents_may_run"};
    const auto members = QV_TRY(Members<9>::open(value, "Saved", kNames, false));
    Saved out;
    // The indexes are those of id, title and command in kNames. All three are checked before any
    // decoding, so a missing command is reported even when the id has the wrong type.
    for (const std::size_t required : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        if (members.at(required) == nullptr) return refuse(members.missing(required, kNames[required]));
    }
    out.id = QV_TRY(decode_string(*members.at(0)));
    out.title = QV_TRY(decode_string(*members.at(1)));
    out.description = QV_TRY(string_or_empty(members.at(2)));
    out.command = QV_TRY(decode_string(*members.at(3)));
    out.shell = QV_TRY(string_or_empty(members.at(4)));
    out.dir = QV_TRY(string_or_empty(members.at(5)));
    if (const nlohmann::json* params = members.at(6)) {
        if (!params->is_object()) return refuse(invalid_type(*params, "a map"));
        for (const auto& [name, text] : params->items()) out.params[name] = QV_TRY(decode_string(text));
    }
    // An absent flag keeps the value that Saved starts with.
    if (const nlohmann::json* flag = members.at(7)) out.dangerous = QV_TRY(decode_bool(*flag));
    if (const nlohmann::json* flag = members.at(8)) out.agents_may_run = QV_TRY(decode_bool(*flag));
    return out;
}

}  // namespace quorvane::agent_tools::scripts
