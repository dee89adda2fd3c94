#pragma once
// The user's confirmation that they are 18 or older, the one file
// USER/adult-confirmation.json. It is read from disk on every call: a file
// that cannot be read counts as no confirmation and is never repaired.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

struct Confirmation {
    std::uint64_t confirmed_at = 0;
    std::uint32_t statement = 0;  // only statement 1 counts
    bool operator==(const Confirmation&) const = default;
};

// An object with both members (others ignored) or the array [confirmed_at,
// statement]; none for anything else.
std::optional<Confirmation> read_confirmation(std::string_view text);
// Four lines, two-space indent, no final line break.
std::string confirmation_text(const Confirmation& confirmation);

// The path, making the USER folder when it is missing.
Result<std::filesystem::path> adult_confirmation_file();
// The confirmation time when the user confirmed statement 1; none otherwise.
Result<std::optional<std::uint64_t>> read_adult_confirmation();
Result<Confirmation> save_adult_confirmation();
// False when there was no file.
Result<bool> remove_adult_confirmation();

}  // namespace quorvane::server
