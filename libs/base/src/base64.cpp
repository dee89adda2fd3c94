/*
 * Turns bytes into Base64 text and back by moving them through an integer six bits at a time. Both
 * decoders look symbols up with value_of and refuse leftover bits that are not zero, but
 * base64_decode forgives missing or surplus '=' at the end and reports failure as nullopt, while
 * base64_decode_strict wants exact padding and names the offending spot. The URL form is the plain
 * encoding with two symbols swapped afterwards.
 */
#include "quorvane/base/base64.hpp"

namespace quorvane::base {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet: 0 to 63, or -1 for any other character. '-' and '_' give -1 too, so
// neither decoder reads base64url text that holds them.
int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, bool padding) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One leftover byte gives two symbols, the second filled up with four zero bits: 0x4D
        // becomes 19 and 16, so "TQ", or "TQ==" with padding.
        const std::uint32_t n = bytes[i] << 16;
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        if (padding) out += "==";
    } else if (rest == 2) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        if (padding) out += '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    // One symbol beyond a multiple of four carries only 6 bits, too few for a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = value_of(c);
        if (v < 0) return std::nullopt;
        // Old bits may fall out at the top: only the low `count` bits, fewer than 8 between
        // symbols, are still needed.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xff));
        }
    }
    // The bits left over must be zero, so "TR" is refused although "TQ" decodes to 0x4D.
    if (count > 0 && (bits & ((1u << count) - 1)) != 0) return std::nullopt;
    return out;
}

Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text) {
    auto symbol = [](char c) {
        if (c >= 0x20 && c < 0x7f) return "'" + std::string(1, c) + "'";
        static constexpr char kHex[] = "0123456789abcdef";
        const auto b = static_cast<unsigned char>(c);
        return std::string("byte 0x") + kHex[b >> 4] + kHex[b & 15];
    };
    auto refuse = [](std::string message) { return fail(Error::Kind::InvalidInput, std::move(message)); };
    // Symbols first, so a stray character is named where it stands even in a text of the wrong length.
    std::size_t data_end = text.size();
    while (data_end > 0 && text[data_end - 1] == '=') --data_end;
    for (std::size_t i = 0; i < data_end; ++i) {
        if (value_of(text[i]) < 0)
            return refuse("invalid symbol " + symbol(text[i]) + " at offset " + std::to_string(i));
    }
    if (text.size() % 4 != 0) return refuse("invalid length " + std::to_string(text.size()));
    // With the length a multiple of four and at most two '=', the last group holds at least two
    // data symbols, so a lone symbol never reaches the loop below.
    const std::size_t padding = text.size() - data_end;
    if (padding > 2) return refuse("invalid padding at offset " + std::to_string(data_end));
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < data_end; ++i) {
        bits = (bits << 6) | static_cast<std::uint32_t>(value_of(text[i]));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xff));
        }
    }
    if (count > 0 && (bits & ((1u << count) - 1)) != 0)
        return refuse("invalid last symbol " + symbol(text[data_end - 1]) + " at offset " +
                      std::to_string(data_end - 1));
    return out;
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    std::string text = base64_encode(bytes, false);
    for (char& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return text;
}

}  // namespace quorvane::base
