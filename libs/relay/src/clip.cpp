/*
 * Cuts text to a byte limit without splitting a UTF-8 character, and dumps JSON compactly before
 * cutting it the same way.
 */
#include "quorvane/relay/clip.hpp"

namespace quorvane::relay {

std::string_view utf8_prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // With "aé" (bytes 61 C3 A9) and limit 2, text[2] is A9, so cut steps back to 1 and "a"
    // remains.
    std::size_t cut = limit;
    // Continuation bytes (10xxxxxx) never start a character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::string clip_text(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // The limit covers the kept text only; the ellipsis comes on top of it.
    std::string out(utf8_prefix(text, limit));
    out += "…";
    return out;
}

std::string clip_json(const nlohmann::json& value) {
    return clip_text(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), kToolLineInputBytes);
}

}  // namespace quorvane::relay
