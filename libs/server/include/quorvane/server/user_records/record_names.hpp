#pragma once
// The name rule of commands and named instructions, whose names become file
// names: checked before any path is made from one.
#include <string_view>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

// The first rule the name breaks, in this order, as Error::Kind::InvalidInput
// (the caller's fault: routes answer it 400):
// "name cannot be empty", "name too long (max 64)" (bytes),
// "name contains illegal character: '…'" (the first character that is not an
// ASCII letter or digit, '-', '.' or '_', as a character literal),
// "name cannot start with a dot".
Status check_record_name(std::string_view name);

}  // namespace quorvane::server
