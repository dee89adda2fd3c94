/*
 * Turns a scope into its word and back, and picks the folder its records live in: the user's own,
 * or the data directory of a workspace root.
 */
#include "quorvane/server/user_records/scope.hpp"

#include <string>

#include "quorvane/server/common/user_folders.hpp"
#include "quorvane/server/common/workspace_dirs.hpp"

namespace quorvane::server {

std::string_view scope_word(Scope scope) { return scope == Scope::User ? "user" : "workspace"; }

Result<Scope> parse_scope(std::string_view text) {
    if (text == "user") return Scope::User;
    if (text == "workspace") return Scope::Workspace;
    return fail(Error::Kind::InvalidInput,
                "unknown variant `" + std::string(text) + "`, expected `user` or `workspace`");
}

std::filesystem::path user_scope_dir() { return home_data_dir() / "USER"; }

Result<std::filesystem::path> scope_folder(Scope scope, const std::optional<std::filesystem::path>& root,
                                           std::string_view no_root_sentence) {
    if (scope == Scope::User) return user_scope_dir();
    // Only the workspace scope needs a root, so a missing one fails here with the caller's
    // sentence, while the user scope succeeds without it.
    if (!root) return fail(Error::Kind::Internal, std::string(no_root_sentence));
    return workspace_data_dir(*root);
}

}  // namespace quorvane::server
