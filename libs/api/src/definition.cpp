// Loading the definition files whole, checking a definition with every
// problem at once, and the writers that only write what checks clean.
#include <algorithm>
#include <system_error>

#include "json_shape.hpp"
#include "quorvane/api/definition.hpp"
#include "quorvane/api/records.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::api {

namespace stdfs = std::filesystem;

namespace {

constexpr const char* kCollectionsDir = "api/collections";
constexpr const char* kSignInPath = "api/sign-in.json";
constexpr const char* kNeedsSignIn = "this API has no sign-in: turn sign-in on first (api/sign-in.json)";

// Follows links, so a link to a regular file counts. The extension is compared without case:
// "notes.JSON" is a definition file as well. An entry whose type cannot be found out is left out.
bool is_json_file(const stdfs::directory_entry& entry) {
    std::error_code ec;
    if (!entry.is_regular_file(ec) || ec) return false;
    return base::iequals_ascii(entry.path().extension().string(), ".json");
}

// Gives the place named in problem texts. The file on disk may spell its extension differently;
// collection_file finds the real one.
std::string collection_at(const std::string& name) { return std::string(kCollectionsDir) + "/" + name + ".json"; }

bool is_lower_or_digit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The answer is the end of a sentence that the caller begins, as in: the name "is empty". No value
// means the name is fine.
std::optional<std::string> field_name_problem(std::string_view name) {
    if (name.empty()) return "is empty";
    if (name.size() > 60) return "is longer than 60 characters";
    // The test for emptiness above must come first, since this line reads the first character.
    if (!is_letter(name[0]) || !std::all_of(name.begin(), name.end(),
                                            [](char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_'; }))
        return "must start with a letter and hold only letters, digits and _";
    return std::nullopt;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Judges the access rules of one collection against what else the definition has: an owner field
// and sign-in. An operation can gather several problems, because no test here ends the others.
void check_access(const Collection& c, bool has_sign_in, const std::string& at, Problems& problems) {
    if (!c.access) return;
    auto access_problem = [&](AccessOp op, const std::string& text) {
        problems.push_back({at, "access." + std::string(access_op_word(op)) + ": " + text});
    };
    for (AccessOp op : {AccessOp::Read, AccessOp::Create, AccessOp::Update, AccessOp::Delete}) {
        const auto& rules = rules_of(*c.access, op);
        // An operation without a rule list is left alone here; that is not the same as an empty
        // list, which goes through the tests below and passes them.
        if (!rules) continue;
        auto holds = [&](Rule::Kind kind) {
            return std::any_of(rules->begin(), rules->end(), [&](const Rule& r) { return r.kind == kind; });
        };
        if (holds(Rule::Kind::Nobody) && rules->size() > 1)
            access_problem(op, "\"nobody\" stands alone; beside another word it would mean nothing");
        if (holds(Rule::Kind::Owner)) {
            if (op == AccessOp::Create)
                access_problem(op,
                               "\"owner\" cannot create: a record has no owner before it is made. Use \"signed_in\"; "
                               "the one who creates it becomes its owner");
            else if (!c.owner)
                access_problem(op,
                               "\"owner\" needs the collection to say whose a record is: add \"owner\": \"<a field of "
                               "type user>\"");
        }
        // One such problem per operation is enough: with the rules owner and signed_in on update
        // and no sign-in, just the first of the two is reported.
        if (!has_sign_in) {
            for (const auto& r : *rules) {
                if (r.kind == Rule::Kind::SignedIn || r.kind == Rule::Kind::Owner || r.kind == Rule::Kind::Role) {
                    access_problem(op, "\"" + rule_text(r) + "\" needs a signed-in user, and " + kNeedsSignIn);
                    break;
                }
            }
        }
    }
}

// A bad, reserved or repeated name ends the check of the field at once. After that the tests are
// independent, so one field can report several problems together. The caller passes the same seen
// list for all fields of a collection and a fresh one for the next.
void check_field(const Collection& c, const Field& f, const Collections& all, bool has_sign_in,
                 std::vector<std::string>& seen, const std::string& at, Problems& problems) {
    auto field_problem = [&](const std::string& text) {
        problems.push_back({at, "field \"" + f.name + "\": " + text});
    };
    if (auto reason = field_name_problem(f.name)) return field_problem("the name " + *reason);
    // The table's column names ignore letter case: "ID" would be a second id.
    const std::string lower = ascii_lower(f.name);
    // Compared in lower case, so "Created" is refused as well.
    if (lower == "id" || lower == "created" || lower == "updated")
        return field_problem("every record already has id, created and updated; pick another name");
    // These are matched exactly, unlike the three above: "perPage" is refused, "perpage" is not.
    if (f.name == "sort" || f.name == "page" || f.name == "perPage")
        return field_problem("sort, page and perPage are read by the list endpoint; pick another name");
    // With "Title" saved in the list as "title", a later field "TITLE" is found here. The later
    // one is reported and its other settings are not looked at.
    if (std::find(seen.begin(), seen.end(), lower) != seen.end())
        return field_problem("is defined twice (names differing only by case count as the same)");
    seen.push_back(lower);
    // The target is looked up among all collections of the definition, so the order in which they
    // were defined does not matter, and a collection may point into itself.
    if (f.to) {
        if (f.type != FieldKind::Relation)
            field_problem("\"to\" is only for a relation");
        else if (!all.contains(*f.to))
            field_problem("points to \"" + *f.to + "\", which is not a collection");
    }
    if (f.type == FieldKind::Relation && !f.to) field_problem("a relation needs \"to\": the collection it points into");
    if (!has_sign_in && f.type == FieldKind::User)
        field_problem(std::string("a user field holds a signed-in user, and ") + kNeedsSignIn);
    if (f.choices) {
        if (f.type != FieldKind::Text)
            field_problem("\"choices\" is only for text");
        else if (f.choices->empty())
            field_problem("\"choices\" is empty, so no value could ever be saved");
    }
    // One bound may stand without the other. Equal bounds pass: min 5 and max 5 leave exactly one
    // length or value, while min 6 and max 5 is reported.
    if (f.min || f.max) {
        if (f.type != FieldKind::Text && f.type != FieldKind::Number)
            field_problem("\"min\" and \"max\" are only for text (its length) and number (its value)");
        if (f.min && f.max && *f.min > *f.max)
            field_problem("\"min\" (" + number_text(*f.min) + ") is above \"max\" (" + number_text(*f.max) + ")");
    }
    if (f.unique && (f.type == FieldKind::Bool || f.type == FieldKind::Json))
        field_problem("a " + std::string(field_kind_name(f.type)) + " field cannot be unique");
    // A default of null counts as no default. Any other must pass check_field_value with this
    // field's own settings.
    if (f.default_value && !f.default_value->is_null()) {
        auto checked = check_field_value(f, *f.default_value);
        if (!checked) field_problem("its default is not a value it accepts: " + checked.error().message);
    }
    (void)c;
}

// The files of api/collections that count, in byte order of their names;
// none when the folder is missing, an error text when it cannot be listed.
Result<std::vector<stdfs::path>> collection_files(const stdfs::path& project) {
    std::vector<stdfs::path> files;
    std::error_code ec;
    stdfs::directory_iterator it(project / kCollectionsDir, ec);
    if (ec) {
        // A project without the folder has no collections, which is a valid state and not a
        // failure.
        if (ec == std::errc::no_such_file_or_directory) return files;
        return fail(Error::Kind::Io, ec.message());
    }
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (is_json_file(*it)) files.push_back(it->path());
    }
    // Directory order is up to the file system; sorting makes the order of the problems the same
    // on each run.
    std::sort(files.begin(), files.end());
    return files;
}

// The map keys are dropped here and build_definition makes them again from each collection's own
// name, so name and key must agree in the map that is passed in.
std::vector<Collection> as_list(const Collections& map) {
    std::vector<Collection> list;
    for (const auto& [name, c] : map) list.push_back(c);
    return list;
}

Problems single(std::string at, std::string message) { return Problems{{std::move(at), std::move(message)}}; }

}  // namespace

// As with field names, the answer completes a sentence begun by the caller. The rule also keeps
// slashes and dots out, which matters because the name becomes part of a file path.
std::optional<std::string> collection_name_problem(std::string_view name) {
    if (name.empty()) return "is empty";
    if (name.size() > 60) return "is longer than 60 characters";
    if (!(name[0] >= 'a' && name[0] <= 'z') || !std::all_of(name.begin(), name.end(), is_lower_or_digit))
        return "must start with a lowercase letter and hold only lowercase letters, digits and _";
    // SQLite refuses to make a table of such a name, and would fail the whole apply.
    if (name.starts_with("sqlite_")) return "begins with sqlite_, which the database keeps for its own tables";
    return std::nullopt;
}

// Adds to the problems already gathered and removes none, so the loader can pass in its own list
// and report both kinds together.
void check_definition(const Collections& collections, const std::optional<SignIn>& sign_in, Problems& problems) {
    if (sign_in) {
        // Both ends are allowed: 6 and 128 pass, 5 and 129 are reported.
        if (sign_in->password_min < 6 || sign_in->password_min > 128)
            problems.push_back({kSignInPath, "\"password_min\" is " + std::to_string(sign_in->password_min) +
                                                 "; it must be from 6 to 128"});
        if (sign_in->session_days < 1 || sign_in->session_days > 365)
            problems.push_back({kSignInPath, "\"session_days\" is " + std::to_string(sign_in->session_days) +
                                                 "; it must be from 1 to 365"});
    }
    for (const auto& [name, c] : collections) {
        const std::string at = collection_at(name);
        if (auto reason = collection_name_problem(name))
            problems.push_back({at, "the collection name \"" + name + "\" " + *reason});
        // The owner must be a field of this same collection and of type user. Here the setting
        // itself is judged; check_access looks at whether a rule that says "owner" has such a
        // setting to rely on.
        if (c.owner) {
            const Field* owner = c.field(*c.owner);
            if (!owner)
                problems.push_back({at, "\"owner\": there is no field \"" + *c.owner +
                                            "\"; it names the user field that says whose a record is"});
            else if (owner->type != FieldKind::User)
                problems.push_back(
                    {at, "\"owner\": the field \"" + *c.owner + "\" must be of type user to say whose a record is"});
        }
        check_access(c, sign_in.has_value(), at, problems);
        // Made anew for each collection, since two collections may use the same field name.
        std::vector<std::string> seen;
        for (const auto& f : c.fields) check_field(c, f, collections, sign_in.has_value(), seen, at, problems);
    }
}

// Either a definition without problems comes back or the full list of problems, not a partly good
// definition. The writers use this to try out a change in memory before the disk is touched.
Result<Definition, Problems> build_definition(const std::vector<Collection>& collections,
                                              const std::optional<SignIn>& sign_in) {
    Problems problems;
    Definition definition;
    definition.sign_in = sign_in;
    for (const auto& c : collections) {
        // On a repeated name emplace keeps the first collection; the second is reported and its
        // fields are not checked.
        if (!definition.collections.emplace(c.name, c).second)
            problems.push_back({c.name, "the collection \"" + c.name + "\" is defined twice"});
    }
    check_definition(definition.collections, sign_in, problems);
    if (!problems.empty()) return std::unexpected(std::move(problems));
    return definition;
}

// A file that fails is reported and skipped, so one call shows the trouble in all files. A single
// problem still makes the whole load fail.
Result<Definition, Problems> load_definition(const stdfs::path& project) {
    Problems problems;
    Definition definition;
    auto files = collection_files(project);
    if (!files) return std::unexpected(single(kCollectionsDir, "cannot be read: " + files.error().message));
    for (const auto& path : *files) {
        const std::string file_name = base::utf8_lossy(path.filename().string());
        const std::string at = std::string(kCollectionsDir) + "/" + file_name;
        const std::string expected = base::utf8_lossy(path.stem().string());
        auto text = base::read_file(path);
        // Turns bad UTF-8 into the same kind of failure as an unreadable file, so the branch below
        // reports both.
        if (text && !base::is_valid_utf8(*text)) text = fail(Error::Kind::Parse, "stream did not contain valid UTF-8");
        if (!text) {
            problems.push_back({at, "cannot be read: " + text.error().message});
            continue;
        }
        auto collection = parse_collection(*text);
        if (!collection) {
            problems.push_back({at, "is not a collection: " + collection.error().message});
            continue;
        }
        // The file name decides. A file may leave the name out, but "posts" written inside
        // notes.json is refused and not silently renamed.
        if (!collection->name.empty() && collection->name != expected) {
            problems.push_back({at, "says its name is \"" + collection->name +
                                        "\"; a collection is named by its file, so this one is \"" + expected + "\""});
            continue;
        }
        // Fills in a name that was left out, so that the collection's name equals its key in the
        // map; as_list and build_definition depend on that.
        collection->name = expected;
        // Possible because the extension is matched without case: on a file system that tells case
        // apart, notes.json and notes.JSON both have the stem "notes".
        if (definition.collections.contains(expected)) {
            problems.push_back({at, "the collection \"" + expected + "\" is defined twice"});
            continue;
        }
        definition.collections.emplace(expected, std::move(*collection));
    }
    const stdfs::path sign_in_path = project / kSignInPath;
    std::error_code ec;
    // When the file's state cannot be found out, it is read anyway. The read then reports the
    // reason, whereas skipping it would pass for an API without sign-in.
    if (stdfs::exists(sign_in_path, ec) || ec) {
        auto text = base::read_file(sign_in_path);
        if (text && !base::is_valid_utf8(*text)) text = fail(Error::Kind::Parse, "stream did not contain valid UTF-8");
        if (!text) {
            problems.push_back({kSignInPath, "cannot be read: " + text.error().message});
        } else if (auto settings = sign_in_from_text(*text); !settings) {
            problems.push_back({kSignInPath, "is not the sign-in settings: " + settings.error().message});
        } else {
            definition.sign_in = *settings;
        }
    }
    // Works on what was loaded. A collection that was skipped above is absent here, so a relation
    // into it is reported as well; mending the first file clears both problems.
    check_definition(definition.collections, definition.sign_in, problems);
    if (!problems.empty()) return std::unexpected(std::move(problems));
    return definition;
}

stdfs::path collection_file(const stdfs::path& project, const std::string& name) {
    std::error_code ec;
    stdfs::directory_iterator it(project / kCollectionsDir, ec);
    if (!ec) {
        for (; it != stdfs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (is_json_file(*it) && it->path().stem().string() == name) return it->path();
        }
    }
    return project / kCollectionsDir / (name + ".json");
}

namespace {
// A definition file is the user's, often edited by hand too: a rewrite
// keeps its permission bits, owner and group.
Status write_definition_file(const stdfs::path& file, std::string_view text) {
    return base::write_file_atomic(file, text, base::FileMode::keep_or(0644));
}
}  // namespace

Result<void, Problems> write_collection(const stdfs::path& project, const Collection& collection) {
    // The name becomes a path only after it passed the name rule.
    if (auto reason = collection_name_problem(collection.name))
        return std::unexpected(
            single(collection_at(collection.name), "the collection name \"" + collection.name + "\" " + *reason));
    Definition loaded = QV_TRY(load_definition(project));
    // Replaces the collection of that name or adds a new one, in memory. The check that follows
    // sees the whole definition, so a change that breaks another collection's relation or rule is
    // refused before anything is written. It also means that a problem in any other file blocks
    // the write.
    loaded.collections[collection.name] = collection;
    (void)QV_TRY(build_definition(as_list(loaded.collections), loaded.sign_in));
    std::error_code ec;
    stdfs::create_directories(project / kCollectionsDir, ec);
    if (ec) return std::unexpected(single(collection_at(collection.name), "cannot be written: " + ec.message()));
    auto written = write_definition_file(collection_file(project, collection.name), collection_file_text(collection));
    if (!written)
        return std::unexpected(single(collection_at(collection.name), "cannot be written: " + written.error().message));
    return {};
}

// Refuses while a relation of another collection points here, then checks what would be left, and
// removes the file last.
Result<void, Problems> remove_collection_file(const stdfs::path& project, const std::string& name) {
    const std::string at = collection_at(name);
    Definition loaded = QV_TRY(load_definition(project));
    // Only a name found among the loaded collections ever reaches the file system.
    if (loaded.collections.erase(name) == 0)
        return std::unexpected(single(at, "there is no collection \"" + name + "\""));
    // The collection was already taken out of the map, so a relation from it into itself does not
    // hold it back.
    std::vector<std::string> pointing;
    for (const auto& [other, c] : loaded.collections)
        for (const auto& f : c.fields)
            if (f.to && *f.to == name) pointing.push_back(other + "." + f.name);
    if (!pointing.empty()) {
        std::string names;
        // Two fields are named as "notes.author and tasks.author", and the words after them switch
        // to the plural.
        for (std::size_t i = 0; i < pointing.size(); ++i) names += (i ? " and " : "") + pointing[i];
        const bool one = pointing.size() == 1;
        return std::unexpected(single(at, "cannot be taken out while " + names + (one ? " points" : " point") +
                                              " into it: change or remove " + (one ? "that field" : "those fields") +
                                              " first"));
    }
    (void)QV_TRY(build_definition(as_list(loaded.collections), loaded.sign_in));
    std::error_code ec;
    // remove gives false without an error code when the file is not there, so both results are
    // tested and that case gets its own text.
    if (!stdfs::remove(collection_file(project, name), ec) || ec)
        return std::unexpected(
            single(at, "cannot be removed: " + (ec ? ec.message() : std::string("No such file or directory"))));
    return {};
}

// No settings means turning sign-in off. The definition is checked with the new state first, so
// turning it off is refused while a user field or a rule that needs a signed-in user is left.
Result<void, Problems> write_sign_in_settings(const stdfs::path& project, const std::optional<SignIn>& settings) {
    Definition loaded = QV_TRY(load_definition(project));
    (void)QV_TRY(build_definition(as_list(loaded.collections), settings));
    std::error_code ec;
    if (!settings) {
        stdfs::remove(project / kSignInPath, ec);
        // Turning off what is already off succeeds.
        if (ec && ec != std::errc::no_such_file_or_directory)
            return std::unexpected(single(kSignInPath, "cannot be written: " + ec.message()));
        return {};
    }
    stdfs::create_directories(project / "api", ec);
    if (ec) return std::unexpected(single(kSignInPath, "cannot be written: " + ec.message()));
    auto written = write_definition_file(project / kSignInPath, sign_in_text(*settings));
    if (!written) return std::unexpected(single(kSignInPath, "cannot be written: " + written.error().message));
    return {};
}

}  // namespace quorvane::api
