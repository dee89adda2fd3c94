/*
 * Converts two kinds of index record between their stored bytes and plain values. Decoding runs
 * through a reader that moves forward over bytes it does not own, so fields must be taken in the
 * order in which the encoder appends them. Both directions share one varint form, and a decoder
 * gives nothing when the bytes end in the middle of a value. The structure decoder also refuses
 * counts that disagree with each other and bytes left over after the last level.
 */
#include "search/fts5_records.hpp"

namespace quorvane::core::detail::fts5 {
namespace {

// SQLite's varint: big-endian groups of seven bits, the high bit set on all
// but the last; a ninth byte, when reached, gives eight bits.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    // Nothing is returned when the bytes run out before a group without the high bit. For example
    // 0x82 0x2C gives (2 << 7) | 44 = 300.
    std::optional<std::uint64_t> varint() {
        std::uint64_t value = 0;
        for (int i = 0; i < 9; ++i) {
            if (at_ == bytes_.size()) return std::nullopt;
            const auto byte = static_cast<std::uint8_t>(bytes_[at_++]);
            // Eight groups of seven bits make 56, so the ninth byte adds its full eight to reach
            // 64 and its high bit is data, not a continuation mark.
            if (i == 8) return (value << 8) | byte;
            value = (value << 7) | (byte & 0x7f);
            if ((byte & 0x80) == 0) return value;
        }
        return std::nullopt;
    }

    std::optional<std::uint32_t> big_endian32() {
        // at_ stays within the size, so this subtraction cannot wrap.
        if (bytes_.size() - at_ < 4) return std::nullopt;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes_[at_++]);
        return value;
    }

    bool done() const { return at_ == bytes_.size(); }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

void put_varint(std::string& out, std::uint64_t value) {
    // Eight groups hold 56 bits, so a value with a higher bit set takes the nine-byte form. Its
    // low eight bits are split off first for the last byte, and the rest fills the other eight
    // bytes from the back.
    if ((value >> 56) != 0) {
        char bytes[9];
        bytes[8] = static_cast<char>(value & 0xff);
        value >>= 8;
        for (int i = 7; i >= 0; --i) {
            bytes[i] = static_cast<char>((value & 0x7f) | 0x80);
            value >>= 7;
        }
        out.append(bytes, 9);
        return;
    }
    char groups[8];
    int count = 0;
    // The body runs at least once, so zero still gives one byte. Groups are collected lowest first
    // and written in reverse: 300 yields 0x2C and 0x02, which go out as 0x82 0x2C.
    do {
        groups[count++] = static_cast<char>(value & 0x7f);
        value >>= 7;
    } while (value != 0);
    for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<char>(groups[i] | (i > 0 ? 0x80 : 0)));
}

}  // namespace

std::optional<Structure> decode_structure(std::string_view bytes) {
    Reader in(bytes);
    Structure structure;
    const auto cookie = in.big_endian32();
    const auto levels = in.varint();
    const auto segments = in.varint();
    const auto writes = in.varint();
    if (!cookie || !levels || !segments || !writes || *levels > kMaxLevels) return std::nullopt;
    structure.cookie = *cookie;
    structure.write_counter = *writes;
    std::uint64_t counted = 0;
    for (std::uint64_t l = 0; l < *levels; ++l) {
        Level level;
        const auto merging = in.varint();
        const auto count = in.varint();
        // counted is at most *segments here, so the subtraction cannot wrap, whereas adding a huge
        // count to it could. With 3 segments declared and 2 already read, a level claiming 2 is
        // refused because only 1 is left.
        if (!merging || !count || *count > *segments - counted || *merging > *count) return std::nullopt;
        level.merging = *merging;
        for (std::uint64_t s = 0; s < *count; ++s) {
            const auto id = in.varint();
            const auto first = in.varint();
            const auto last = in.varint();
            if (!id || !first || !last || *id == 0 || *id > kLargestSegmentId) return std::nullopt;
            level.segments.push_back(Segment{*id, *first, *last});
        }
        counted += *count;
        structure.levels.push_back(std::move(level));
    }
    // The levels must add up to exactly the declared total and use up the input.
    if (counted != *segments || !in.done()) return std::nullopt;
    return structure;
}

std::string encode_structure(const Structure& structure) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((structure.cookie >> shift) & 0xff));
    std::uint64_t segments = 0;
    // The total stands before the levels in the record, so it has to be summed before they are
    // written.
    for (const auto& level : structure.levels) segments += level.segments.size();
    put_varint(out, structure.levels.size());
    put_varint(out, segments);
    put_varint(out, structure.write_counter);
    for (const auto& level : structure.levels) {
        put_varint(out, level.merging);
        put_varint(out, level.segments.size());
        for (const auto& segment : level.segments) {
            put_varint(out, segment.id);
            put_varint(out, segment.first_page);
            put_varint(out, segment.last_page);
        }
    }
    return out;
}

// The record holds no count of its values, so reading goes on to the end of the bytes. Empty input
// gives an empty list, while a value cut short gives nothing.
std::optional<std::vector<std::uint64_t>> decode_averages(std::string_view bytes) {
    Reader in(bytes);
    std::vector<std::uint64_t> values;
    while (!in.done()) {
        const auto value = in.varint();
        if (!value) return std::nullopt;
        values.push_back(*value);
    }
    return values;
}

std::string encode_averages(const std::vector<std::uint64_t>& values) {
    std::string out;
    for (const auto value : values) put_varint(out, value);
    return out;
}

}  // namespace quorvane::core::detail::fts5
