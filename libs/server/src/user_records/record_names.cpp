/*
 * Decides which names a record may have, since the name becomes its file name.
 */
#include "quorvane/server/user_records/record_names.hpp"

#include <string>

#include "quorvane/base/text.hpp"

namespace quorvane::server {

namespace {

bool allowed(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'-' || c == U'.' ||
           c == U'_';
}

}  // namespace

Status check_record_name(std::string_view name) {
    if (name.empty()) return fail(Error::Kind::InvalidInput, "name cannot be empty");
    // Counts bytes, but accepted names are all ASCII, so for them it is 64 characters.
    if (name.size() > 64) return fail(Error::Kind::InvalidInput, "name too long (max 64)");
    for (std::size_t i = 0; i < name.size();) {
        char32_t c = 0;
        const std::size_t length = base::utf8_sequence_at(name, i, c);
        // Zero marks a broken sequence; going on with it would leave i in place and loop forever.
        if (length == 0) return fail(Error::Kind::InvalidInput, "name is not valid UTF-8");
        if (!allowed(c))
            return fail(Error::Kind::InvalidInput, "name contains illegal character: " + base::char_literal(c));
        i += length;
    }
    // Dots are allowed elsewhere: "a.b" passes, while ".." and ".a" are refused. The empty check
    // above makes front() valid.
    if (name.front() == '.') return fail(Error::Kind::InvalidInput, "name cannot start with a dot");
    return ok();
}

}  // namespace quorvane::server
