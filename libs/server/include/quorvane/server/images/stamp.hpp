#pragma once
// A finished render carries its own description: its record and a
// parameters text are written into PNG text chunks or a JPEG XMP packet (a
// comment when the file holds another tool's XMP). Picture data is copied
// byte for byte, never decoded, and the file is replaced only by a rename.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quorvane/base/error.hpp"

namespace quorvane::server {

// True when stamped, false when left as it is (not PNG or JPEG, a chunk or
// segment list that cannot be walked, a stamp too long for JPEG).
Result<bool> stamp_image_record(const std::filesystem::path& file, std::string_view record_text,
                                std::string_view parameters_text);

// The stamped bytes, or none when the picture is left as it is.
std::optional<std::string> stamped_bytes(std::string_view bytes, std::string_view record_text,
                                         std::string_view parameters_text);

// "&", "<", ">" and the double quote as XML entities.
std::string xml_attribute_escape(std::string_view text);

}  // namespace quorvane::server
