#pragma once
// Changing a running API's definition files on behalf of an agent or the
// studio: each writes one file and applies at once without deleting data,
// putting the file back when the apply fails.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/server/project_api/host.hpp"

namespace quorvane::server {

struct CollectionChange {
    std::vector<api::Field> fields;
    std::vector<std::string> remove_fields;
    enum class Rules { Unchanged, Open, Given } access = Rules::Unchanged;
    api::Access access_block;
    enum class Owner { Unchanged, None, Named } owner = Owner::Unchanged;
    std::string owner_field;
    std::optional<std::string> description;
};

struct ChangeOutcome {
    api::ApplyOutcome outcome;
    bool created = false;
};

Result<CollectionChange> read_collection_change(const nlohmann::json& params);
Result<ChangeOutcome> change_collection_and_apply(ProjectApiHost& host, const std::filesystem::path& project,
                                                  const std::string& name, const CollectionChange& change);
Result<api::ApplyOutcome> save_collection_keeping_rules(ProjectApiHost& host, const std::filesystem::path& project,
                                                        api::Collection collection);
Result<api::ApplyOutcome> save_sign_in_and_apply(ProjectApiHost& host, const std::filesystem::path& project,
                                                 const std::optional<api::SignIn>& settings);

}  // namespace quorvane::server
