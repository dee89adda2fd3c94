/*
 * Makes the hidden names of files still being made and recognises them again. The builders and
 * is_server_temp_name must agree on the leading dot, the suffixes and the count of hex digits, or
 * leftovers would no longer be recognised.
 */
#include "quorvane/server/common/temp_names.hpp"

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"

namespace quorvane::server {

namespace {

constexpr std::size_t kImportHexDigits = 16;

bool is_hex(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::string rendering_temp_name(std::string_view final_name) { return "." + std::string(final_name) + ".rendering"; }

std::string importing_temp_name(std::string_view final_name) {
    // Half the digit count is asked for, as one byte gives two hex digits.
    return "." + std::string(final_name) + "." + base::random_hex(kImportHexDigits / 2) + ".importing";
}

std::string writing_temp_name(std::string_view final_name) { return "." + std::string(final_name) + ".writing"; }

bool is_server_temp_name(std::string_view name) {
    if (base::is_atomic_write_temp_name(name)) return true;
    if (name.size() < 2 || name.front() != '.') return false;
    // Something must stand between the dot and the suffix: "..rendering" fails with 11 characters,
    // ".a.rendering" passes with 12.
    if (name.ends_with(".rendering")) return name.size() > 1 + std::string_view(".rendering").size();
    if (name.ends_with(".writing")) return name.size() > 1 + std::string_view(".writing").size();
    constexpr std::string_view kImporting = ".importing";
    if (!name.ends_with(kImporting)) return false;
    const std::string_view rest = name.substr(0, name.size() - kImporting.size());
    const auto dot = rest.rfind('.');
    // The dot before the digits must be past index 1, so the final name has at least one
    // character.
    return dot != std::string_view::npos && dot > 1 && rest.size() - dot - 1 == kImportHexDigits &&
           is_hex(rest.substr(dot + 1));
}

}  // namespace quorvane::server
