#pragma once
// The check of a plugin id that comes from outside (a path segment, a folder name).
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::server {

// None when the id is usable; else the sentence that says why not: "id cannot
// be empty", "id too long (max 64)", "id contains illegal character: 'c'"
// (anything but ASCII letters, digits, '-', '.', '_'; the character escaped),
// "id cannot start with a dot".
std::optional<std::string> validate_plugin_id(std::string_view id);

}  // namespace quorvane::server
