/*
 * Embeds a record and a parameter text in PNG or JPEG bytes, replacing a stamp written earlier.
 * stamp_image_record reads the file, stamped_bytes picks the format from the leading bytes, and
 * stamp_png or stamp_jpeg splits the container, drops its own old stamp and writes the pieces out
 * around a new one. Parsed pieces are views into the input, so the input must outlive them, while
 * the output is built in a separate string. A nullopt from any of these steps means there is
 * nothing to write, and the file stays as it was.
 */
#include "quorvane/server/images/stamp.hpp"

#include <zlib.h>

#include <cstdint>
#include <vector>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::server {

namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};
// The explicit length keeps the trailing NUL, which is part of the signature; built from the
// pointer alone, the view would stop at 28 bytes.
constexpr std::string_view kXmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kOwnNamespace = "https://quorvane.studio/ns/render/1.0/";
// A JPEG segment length is 16 bits and counts its own two bytes, so 65535 - 2 is left for data.
constexpr std::size_t kMaxSegmentData = 65533;

// The caller must ensure that at + 3 is in range. Going through uint8_t stops bytes above 0x7F
// from being sign-extended into the higher bits.
std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

void write_be32(std::string& out, std::uint32_t value) {
    out += char(value >> 24);
    out += char(value >> 16);
    out += char(value >> 8);
    out += char(value);
}

struct Chunk {
    std::string_view type;
    std::string_view data;
};

// Gives the keyword of a text chunk, the bytes before the first NUL. Other chunk types and text
// chunks without a NUL give nullopt, so they never match a keyword and are copied as they are.
std::optional<std::string> png_text_keyword(std::string_view type, std::string_view data) {
    if (type != "tEXt" && type != "zTXt" && type != "iTXt") return std::nullopt;
    const auto zero = data.find('\0');
    if (zero == std::string_view::npos) return std::nullopt;
    return base::utf8_lossy(data.substr(0, zero));
}

void write_png_chunk(std::string& out, std::string_view type, std::string_view data) {
    write_be32(out, static_cast<std::uint32_t>(data.size()));
    out += type;
    out += data;
    // The PNG checksum runs over type and then data, not over the length. It is computed afresh
    // for copied chunks as well as new ones.
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size());
    write_be32(out, static_cast<std::uint32_t>(crc));
}

std::string itxt_chunk_data(std::string_view keyword, std::string_view text) {
    std::string data(keyword);
    // The five zero bytes are, in order: the keyword's terminator, compression flag 0, compression
    // method 0, an empty language tag and an empty translated keyword. The text follows
    // uncompressed.
    data.append(5, '\0');
    data += text;
    return data;
}

std::optional<std::string> stamp_png(std::string_view bytes, std::string_view record, std::string_view parameters) {
    std::vector<Chunk> chunks;
    bool ended = false;
    // Needs at least 8 bytes of input, which stamped_bytes has checked; otherwise the unsigned
    // subtraction would wrap. The 12 bytes are a chunk's length, type and checksum, so a 13-byte
    // chunk at 8 puts the next one at 33.
    for (std::size_t at = 8; bytes.size() - at >= 12;) {
        const std::uint64_t length = read_be32(bytes, at);
        if (at + 12 + length > bytes.size()) break;
        Chunk chunk{bytes.substr(at + 4, 4), bytes.substr(at + 8, length)};
        chunks.push_back(chunk);
        at += 12 + length;
        if (chunk.type == "IEND") {
            ended = true;
            break;
        }
    }
    // Input that is cut short before IEND is refused rather than rewritten in part. Bytes after
    // IEND are not carried over.
    if (!ended) return std::nullopt;
    std::vector<std::optional<std::string>> keywords;
    for (const auto& chunk : chunks) keywords.push_back(png_text_keyword(chunk.type, chunk.data));
    auto keyword_is = [&](std::size_t i, std::string_view word) { return keywords[i] && *keywords[i] == word; };
    // A "parameters" chunk counts as the stamp's own only directly after a "quorvane" chunk, the
    // order in which they are written below. One found anywhere else belongs to another writer: it
    // is kept, and no second one is added.
    bool foreign_parameters = false;
    for (std::size_t i = 0; i < chunks.size(); ++i)
        if (keyword_is(i, "parameters") && !(i > 0 && keyword_is(i - 1, "quorvane"))) foreign_parameters = true;

    std::string out;
    out.reserve(bytes.size() + record.size() + parameters.size() + 64);
    out += kPngSignature;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (keyword_is(i, "quorvane")) continue;
        if (keyword_is(i, "parameters") && i > 0 && keyword_is(i - 1, "quorvane")) continue;
        // The new stamp goes directly before IEND. Restamping IHDR, IDAT, quorvane, parameters,
        // IEND therefore gives the same sequence with new texts, not a growing list.
        if (chunks[i].type == "IEND") {
            write_png_chunk(out, "iTXt", itxt_chunk_data("quorvane", record));
            if (!parameters.empty() && !foreign_parameters)
                write_png_chunk(out, "iTXt", itxt_chunk_data("parameters", parameters));
        }
        write_png_chunk(out, chunks[i].type, chunks[i].data);
    }
    return out;
}

struct Segment {
    std::uint8_t marker;
    std::string_view data;
};

bool is_xmp(const Segment& s) { return s.marker == 0xE1 && s.data.size() >= 29 && s.data.starts_with(kXmpSignature); }

// Recognises both forms that stamp_jpeg writes: a comment starting with "quorvane:", and an XMP
// segment with a closed quorvane:record attribute. The 17 is the length of the searched text
// including its opening quote. Changing the attribute's spelling in xmp_packet without changing it
// here would make old stamps look foreign.
bool is_own_jpeg_stamp(const Segment& s) {
    if (s.marker == 0xFE) return s.data.size() >= 9 && s.data.starts_with("quorvane:");
    if (!is_xmp(s)) return false;
    const std::string text = base::utf8_lossy(s.data.substr(29));
    const auto at = text.find("quorvane:record=\"");
    return at != std::string::npos && text.find('"', at + 17) != std::string::npos;
}

std::string xmp_packet(std::string_view record, std::string_view parameters) {
    std::string p;
    p += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>";
    p += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">";
    p += "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
    p += "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:quorvane=\"";
    p += kOwnNamespace;
    p += "\" xmp:CreatorTool=\"Quorvane Studio\" quorvane:record=\"";
    // Escaping keeps a quote inside the record from ending the attribute early.
    p += xml_attribute_escape(record);
    p += "\">";
    p += "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">";
    p += xml_attribute_escape(parameters);
    p += "</rdf:li></rdf:Alt></dc:description></rdf:Description></rdf:RDF></x:xmpmeta>";
    p += "<?xpacket end=\"w\"?>";
    return p;
}

// Data must not exceed kMaxSegmentData, or the two length bytes would lose the high bits. Copied
// segments fit because their length was read from the same 16-bit field.
void write_segment(std::string& out, std::uint8_t marker, std::string_view data) {
    const std::size_t length = data.size() + 2;
    out += char(0xFF);
    out += char(marker);
    out += char(length >> 8);
    out += char(length & 0xFF);
    out += data;
}

std::optional<std::string> stamp_jpeg(std::string_view bytes, std::string_view record, std::string_view parameters) {
    std::vector<Segment> segments;
    std::size_t scan = 0;
    // Walks the segments after the two-byte start marker up to the start of scan, 0xDA. A length
    // field of 16 means 14 data bytes and a step of 18. Lengths below 2 are refused because length
    // - 2 would wrap.
    for (std::size_t at = 2;;) {
        if (bytes.size() < at + 4 || std::uint8_t(bytes[at]) != 0xFF) return std::nullopt;
        const std::uint8_t marker = std::uint8_t(bytes[at + 1]);
        if (marker == 0xDA) {
            scan = at;
            break;
        }
        const std::size_t length = (std::size_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
        if (length < 2 || at + 2 + length > bytes.size()) return std::nullopt;
        segments.push_back({marker, bytes.substr(at + 4, length - 2)});
        at += 2 + length;
    }
    // If another writer's XMP is present, it is kept and the record goes into a comment segment
    // instead, without the parameters. Otherwise the stamp is an XMP segment holding both.
    bool foreign_xmp = false;
    for (const auto& s : segments)
        if (is_xmp(s) && !is_own_jpeg_stamp(s)) foreign_xmp = true;
    Segment stamp;
    std::string stamp_data;
    if (foreign_xmp) {
        stamp.marker = 0xFE;
        stamp_data = "quorvane:" + std::string(record);
    } else {
        stamp.marker = 0xE1;
        stamp_data = std::string(kXmpSignature) + xmp_packet(record, parameters);
    }
    if (stamp_data.size() > kMaxSegmentData) return std::nullopt;
    // Finds the place after the leading APP0 and non-XMP APP1 segments, so that those stay first.
    // The index counts the original segments, including old stamps that the copy loop then drops.
    std::size_t insert_at = 0;
    while (insert_at < segments.size() &&
           (segments[insert_at].marker == 0xE0 || (segments[insert_at].marker == 0xE1 && !is_xmp(segments[insert_at]))))
        ++insert_at;

    std::string out;
    out.reserve(bytes.size() + stamp_data.size() + 4);
    out += "\xFF\xD8";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i == insert_at) write_segment(out, stamp.marker, stamp_data);
        if (!is_own_jpeg_stamp(segments[i])) write_segment(out, segments[i].marker, segments[i].data);
    }
    // The loop never reaches insert_at when every segment is a leading one or there are none, so
    // the stamp is written here. From the scan marker on, the bytes are copied unchanged.
    if (insert_at == segments.size()) write_segment(out, stamp.marker, stamp_data);
    out += bytes.substr(scan);
    return out;
}

}  // namespace

// Works in one pass, so the ampersands it adds are not escaped again: a<b gives a&lt;b. Single
// quotes stay as they are, so the result fits double-quoted attributes and element text.
std::string xml_attribute_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::optional<std::string> stamped_bytes(std::string_view bytes, std::string_view record, std::string_view parameters) {
    if (bytes.size() >= 8 && bytes.starts_with(kPngSignature)) return stamp_png(bytes, record, parameters);
    if (bytes.size() >= 2 && std::uint8_t(bytes[0]) == 0xFF && std::uint8_t(bytes[1]) == 0xD8)
        return stamp_jpeg(bytes, record, parameters);
    return std::nullopt;
}

// False means the bytes could not be stamped and the file was not written; read and write failures
// come back as errors.
Result<bool> stamp_image_record(const std::filesystem::path& file, std::string_view record_text,
                                std::string_view parameters_text) {
    const std::string bytes = QV_TRY(base::read_file(file));
    auto stamped = stamped_bytes(bytes, record_text, parameters_text);
    if (!stamped) return false;
    // Through the shared atomic write: the stamped copy is on disk before it
    // replaces the render, is the owner's alone like the render it replaces,
    // and a failed write leaves the render and no temporary file behind.
    QV_TRY(base::write_file_atomic(file, *stamped, base::FileMode::secret()));
    return true;
}

}  // namespace quorvane::server
