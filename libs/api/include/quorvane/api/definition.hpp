#pragma once
// What a project's API is made of: collections with typed fields (one file
// each under api/collections), their written forms, the whole definition with
// its checks, and the checked writers of collection and sign-in files.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/api/access.hpp"
#include "quorvane/api/config.hpp"
#include "quorvane/base/error.hpp"

namespace quorvane::api {

enum class FieldKind { Text, Number, Bool, Date, Json, Relation, User };

const char* field_kind_name(FieldKind kind);
Result<FieldKind> field_kind_from_word(std::string_view word);

struct Field {
    std::string name;
    FieldKind type = FieldKind::Text;
    bool required = false;
    bool unique = false;
    std::optional<nlohmann::ordered_json> default_value;
    std::optional<double> min;
    std::optional<double> max;
    std::optional<std::vector<std::string>> choices;
    std::optional<std::string> to;
    std::optional<std::string> description;
    bool operator==(const Field&) const = default;
};

struct Collection {
    std::string name;
    std::optional<std::string> description;
    std::optional<Access> access;
    std::optional<std::string> owner;
    std::vector<Field> fields;
    bool operator==(const Collection&) const = default;

    const Field* field(std::string_view field_name) const;
};

using Collections = std::map<std::string, Collection>;

// One thing wrong with the definition files.
struct Problem {
    std::string at;
    std::string message;
    bool operator==(const Problem&) const = default;
};
using Problems = std::vector<Problem>;

// The definition in force: immutable once built, replaced whole by an apply.
struct Definition {
    Collections collections;
    std::optional<SignIn> sign_in;
};

// -- forms --
Result<Collection> parse_collection(std::string_view text);
Result<Collection> collection_from_value(const nlohmann::ordered_json& value);
Result<Field> field_from_value(const nlohmann::ordered_json& value);
// The file form (name left out), pretty with two spaces and a final line feed.
std::string collection_file_text(const Collection& collection);
// The view: "name" first, then as the file form.
nlohmann::ordered_json collection_json(const Collection& collection);
nlohmann::ordered_json problem_json(const Problem& problem);
nlohmann::ordered_json problems_json(const Problems& problems);
std::string problems_text(const Problems& problems);
// How min, max and bounds in messages are written: 3 for 3.0, 2.5 as 2.5.
std::string number_text(double value);

// -- loading, checking and writing --
Result<Definition, Problems> load_definition(const std::filesystem::path& project);
void check_definition(const Collections& collections, const std::optional<SignIn>& sign_in, Problems& problems);
Result<Definition, Problems> build_definition(const std::vector<Collection>& collections,
                                              const std::optional<SignIn>& sign_in);
std::filesystem::path collection_file(const std::filesystem::path& project, const std::string& name);
Result<void, Problems> write_collection(const std::filesystem::path& project, const Collection& collection);
Result<void, Problems> remove_collection_file(const std::filesystem::path& project, const std::string& name);
Result<void, Problems> write_sign_in_settings(const std::filesystem::path& project,
                                              const std::optional<SignIn>& settings);

// The collection-name rule; the reason text when the name breaks it.
std::optional<std::string> collection_name_problem(std::string_view name);

}  // namespace quorvane::api
