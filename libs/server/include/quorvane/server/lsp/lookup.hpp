#pragma once
// Where the language servers are and how one is started. The studio ships
// them as a Node package folder, `language-servers`, beside the program (or
// named by QUORVANE_LANGUAGE_SERVERS); the only server is TypeScript's,
// `node_modules/typescript-language-server/lib/cli.mjs --stdio` run by Node.
// Every function here is a synchronous file-system check.
#include <expected>

#include "quorvane/base/error.hpp"
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::server {

// How a language server is started.
struct LaunchSpec {
    std::filesystem::path program;  // Node
    std::vector<std::string> args;  // the server script, "--stdio"
    std::filesystem::path cwd;      // the root folder the server works for
};

// The TypeScript compiler a root would use: "workspace" when the root has
// its own node_modules/typescript, else "bundled" (the language servers').
struct CompilerInfo {
    std::optional<std::string> version;
    std::string source;
};

// Failures are sentences for the page (the root route's reason, the socket
// route's 503 body).
using LookupResult = Result<LaunchSpec>;

// QUORVANE_LANGUAGE_SERVERS when set, UTF-8 and not empty (as it is); else
// the folder whose package.json the program's build or install layout holds;
// else "the language servers are not part of this build (no language-servers/ beside the app)".
Result<std::filesystem::path> language_servers_dir();

// The launch for `root`, or "the TypeScript language server is not installed
// in {folder} (npm ci there)" when the folder lacks the server script.
LookupResult resolve_typescript_server(const std::filesystem::path& root);

// The nearest folder at or above `path` (its parent when it is not an
// existing folder) and inside the project that has its own
// node_modules/typescript/package.json; else the project root.
std::filesystem::path typescript_root(const std::filesystem::path& project_root, const std::filesystem::path& path);

CompilerInfo typescript_compiler(const std::filesystem::path& root);

// The string `version` of a package.json; none when unreadable or absent.
std::optional<std::string> package_version(const std::filesystem::path& package_json);

// A Windows verbatim path ("\\?\C:\x", "\\?\UNC\host\share") in its plain
// form; other paths unchanged.
std::string without_verbatim_prefix(const std::filesystem::path& path);

}  // namespace quorvane::server
