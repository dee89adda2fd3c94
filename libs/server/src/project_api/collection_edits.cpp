/*
 * Turns edit parameters into a CollectionChange, merges that into a project's stored definition,
 * and has the host write and apply the result. Parsing touches no files. The functions that write
 * hold the host's folder lock from reading the old state to the end of the apply, so two such
 * edits of one project cannot work from the same old copy and lose each other's changes. If an
 * apply fails, the host tries to put the old file back.
 */
#include "quorvane/server/project_api/collection_edits.hpp"

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::server {

namespace stdfs = std::filesystem;

// Reads leniently: a member of the wrong JSON type counts as absent, and params that are no object
// give an empty change. Only a field or an access value that cannot be parsed is an error.
Result<CollectionChange> read_collection_change(const nlohmann::json& params) {
    CollectionChange change;
    auto member = [&](const char* key) -> const nlohmann::json* {
        if (!params.is_object()) return nullptr;
        auto it = params.find(key);
        return it == params.end() ? nullptr : &*it;
    };
    if (const auto* fields = member("fields"); fields && fields->is_array()) {
        std::size_t n = 0;
        for (const auto& item : *fields) {
            ++n;
            // Names the field in the error, or gives its position counted from 1 when it has no
            // string name: a nameless second item is called "number 2".
            const std::string label = item.is_object() && item.contains("name") && item["name"].is_string()
                                          ? "\"" + item["name"].get<std::string>() + "\""
                                          : "number " + std::to_string(n);
            auto field = api::field_from_value(nlohmann::ordered_json(item));
            if (!field)
                return fail(Error::Kind::Other, "the field " + label + " cannot be read: " + field.error().message);
            change.fields.push_back(std::move(*field));
        }
    }
    if (const auto* removals = member("remove_fields"); removals && removals->is_array())
        for (const auto& item : *removals)
            if (item.is_string()) change.remove_fields.push_back(item.get<std::string>());
    // Null means the same as absent and leaves the rules alone, "open" removes the access block,
    // and any other value has to parse as a block.
    if (const auto* access = member("access"); access && !access->is_null()) {
        if (*access == "open") {
            change.access = CollectionChange::Rules::Open;
        } else {
            auto block = api::access_from_json(nlohmann::ordered_json(*access));
            if (!block) return fail(Error::Kind::Other, "access cannot be read: " + block.error().message);
            change.access = CollectionChange::Rules::Given;
            change.access_block = std::move(*block);
        }
    }
    if (const auto* owner = member("owner"); owner && owner->is_string()) {
        change.owner_field = owner->get<std::string>();
        // An empty string clears the owner, while "author" makes that field the owner.
        change.owner = change.owner_field.empty() ? CollectionChange::Owner::None : CollectionChange::Owner::Named;
    }
    if (const auto* description = member("description"); description && description->is_string())
        change.description = description->get<std::string>();
    return change;
}

Result<ChangeOutcome> change_collection_and_apply(ProjectApiHost& host, const stdfs::path& project,
                                                  const std::string& name, const CollectionChange& change) {
    // Taken before the definition is loaded and held through the save. The apply takes the host's
    // operation lock inside it, so code holding that lock must not ask for a folder lock.
    std::lock_guard edits(host.folder_lock(project));
    if (!host.running_api_for(project)) return fail(Error::Kind::Other, std::string(kApiNotRunning));
    auto loaded = api::load_definition(project);
    if (!loaded)
        return fail(Error::Kind::Other, "the collection files have problems, so nothing was written:\n" +
                                            api::problems_text(loaded.error()));
    ChangeOutcome result;
    api::Collection collection;
    // Edits are made on a copy, so a check that fails below leaves both the loaded definition and
    // the files as they were.
    if (auto it = loaded->collections.find(name); it != loaded->collections.end()) {
        collection = it->second;
    } else {
        collection.name = name;
        result.created = true;
    }
    for (const auto& removal : change.remove_fields) {
        if (!collection.field(removal))
            return fail(Error::Kind::Other, name + " has no field \"" + removal + "\" to remove");
        // Without this check the erase followed by the append below would turn the pair into a
        // replacement moved to the end of the list.
        for (const auto& f : change.fields)
            if (f.name == removal)
                return fail(Error::Kind::Other, "the field \"" + removal + "\" is both sent and removed; pick one");
    }
    // Creating a collection with no other content is allowed; an edit of an existing one has to
    // ask for something.
    if (!result.created && change.fields.empty() && change.remove_fields.empty() && !change.description &&
        change.access == CollectionChange::Rules::Unchanged && change.owner == CollectionChange::Owner::Unchanged)
        return fail(Error::Kind::Other,
                    "nothing to change: " + name +
                        " is already a collection. Send fields to add or replace, fields to remove, access, "
                        "owner or a description");
    if (change.access == CollectionChange::Rules::Open) collection.access.reset();
    if (change.access == CollectionChange::Rules::Given) collection.access = change.access_block;
    if (change.owner == CollectionChange::Owner::None) collection.owner.reset();
    if (change.owner == CollectionChange::Owner::Named) collection.owner = change.owner_field;
    std::erase_if(collection.fields, [&](const api::Field& f) {
        return std::find(change.remove_fields.begin(), change.remove_fields.end(), f.name) !=
               change.remove_fields.end();
    });
    // A field that exists is replaced in its place and a new one goes last: a, b with b, c sent
    // gives a, the new b, c. If a name is sent twice, the later one wins.
    for (const auto& sent : change.fields) {
        auto same = std::find_if(collection.fields.begin(), collection.fields.end(),
                                 [&](const api::Field& f) { return f.name == sent.name; });
        if (same != collection.fields.end())
            *same = sent;
        else
            collection.fields.push_back(sent);
    }
    if (change.description) {
        // A description of nothing but whitespace removes the stored one.
        const std::string trimmed(base::trim_unicode_whitespace(*change.description));
        if (trimmed.empty())
            collection.description.reset();
        else
            collection.description = trimmed;
    }
    collection.name = name;
    result.outcome = QV_TRY(host.save_collection_and_apply(project, collection));
    return result;
}

Result<api::ApplyOutcome> save_collection_keeping_rules(ProjectApiHost& host, const stdfs::path& project,
                                                        api::Collection collection) {
    std::lock_guard edits(host.folder_lock(project));
    // The stored rules are copied only when neither part was sent. If either is present, both are
    // taken as sent, so an owner without access is saved without access.
    if (!collection.access && !collection.owner) {
        if (auto loaded = api::load_definition(project)) {
            if (auto it = loaded->collections.find(collection.name); it != loaded->collections.end()) {
                collection.access = it->second.access;
                collection.owner = it->second.owner;
            }
        }
    }
    return host.save_collection_and_apply(project, collection);
}

Result<api::ApplyOutcome> save_sign_in_and_apply(ProjectApiHost& host, const stdfs::path& project,
                                                 const std::optional<api::SignIn>& settings) {
    std::lock_guard edits(host.folder_lock(project));
    if (!host.running_api_for(project)) return fail(Error::Kind::Other, std::string(kApiNotRunning));
    const stdfs::path file = project / "api" / "sign-in.json";
    // Read before the write, because write_then_apply needs the earlier bytes to restore. With
    // none, a failed apply removes the new file instead.
    std::optional<std::string> old;
    if (auto bytes = base::read_file(file)) old = *bytes;
    if (auto written = api::write_sign_in_settings(project, settings); !written)
        return fail(Error::Kind::Other,
                    api::problems_text(written.error()) + "\nNothing was changed: the file is as it was.");
    return host.write_then_apply(project, file, old);
}

}  // namespace quorvane::server
