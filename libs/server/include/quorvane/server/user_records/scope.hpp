#pragma once
// The two places the user's own studio records live: the user scope, one
// folder shared by every project (~/.quorvane/USER), and the workspace scope,
// the project's own folder beside its index (~/.quorvane/WORKSPACE/<key>).
//
//   Scope scope = QV_TRY(parse_scope(request.param("scope")));  // "user" | "workspace", exact
//   auto folder = QV_TRY(scope_folder(scope, state.active_root(), "Cannot resolve workspace command path: no active project"));
#include <filesystem>
#include <optional>
#include <string_view>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

enum class Scope { User, Workspace };

// "user" or "workspace".
std::string_view scope_word(Scope scope);
// Exactly "user" or "workspace", byte for byte; anything else is InvalidInput
// "unknown variant `{text}`, expected `user` or `workspace`".
Result<Scope> parse_scope(std::string_view text);

// ~/.quorvane/USER; creates nothing.
std::filesystem::path user_scope_dir();

// The scope's folder: USER, or the workspace folder of `root`; without a root
// the workspace scope fails (Error::Kind::Internal) with `no_root_sentence`.
Result<std::filesystem::path> scope_folder(Scope scope, const std::optional<std::filesystem::path>& root,
                                           std::string_view no_root_sentence);

}  // namespace quorvane::server
