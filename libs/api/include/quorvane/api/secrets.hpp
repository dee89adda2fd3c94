#pragma once
// A project API's named secrets in .quorvane-api/secrets.json: names stay
// readable; values are protected at rest with AES-256-GCM under a key of the
// current user (~/.quorvane/project-api/secret-key), written "qvsec1:" and
// the Base64 of nonce, cipher text and tag. Plain values are still read.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quorvane/base/error.hpp"

namespace quorvane::api {

class ApiEngine;

// The stored secrets with their values decrypted; empty for a missing or
// unreadable file. A value that cannot be decrypted is left out.
std::map<std::string, std::string> secrets_file(const std::filesystem::path& project);
// The names in the file, without decrypting anything.
std::vector<std::string> stored_secret_names(const std::filesystem::path& project);
// Sets (a value) or removes (none) one secret; the error text on failure.
Result<void> set_secret(ApiEngine& engine, const std::string& name, const std::optional<std::string>& value);
Result<void> set_secret_in(const std::filesystem::path& project, const std::string& name,
                           const std::optional<std::string>& value);

}  // namespace quorvane::api
