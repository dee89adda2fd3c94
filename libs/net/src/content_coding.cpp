/*
 * Reads the Accept-Encoding header into weights, picks gzip, Brotli or identity from them, and
 * compresses a body to match. There are two parallel paths: replies coded on the spot prefer gzip
 * at low levels, while bodies that are coded once and kept prefer Brotli at high levels. Both run
 * the same gzip and Brotli helpers, which throw on failure. The reply path catches that and sends
 * the plain body, whereas the kept path lets it reach the caller. No state is shared between
 * calls.
 */
#include "quorvane/net/content_coding.hpp"

#include "quorvane/net/request.hpp"
#include "quorvane/net/response.hpp"

#include <brotli/encode.h>
#include <tbb/parallel_for.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quorvane::net {
namespace {

// Deflate level: JSON compresses well at a low level, and the time stays a
// small share of building the answer.
constexpr int kGzipLevel = 4;
// Large bodies are deflated in pieces of this size on all cores; each piece
// starts from the 32 KiB before it, so the ratio stays that of one stream.
constexpr std::size_t kPieceBytes = 512 * 1024;
// Deflate can refer back at most 32 KiB, so a longer window would add nothing to a piece.
constexpr std::size_t kWindowBytes = 32 * 1024;
constexpr int kBrotliQuality = 4;
// Bytes coded once and kept (a page's files): the ratio matters more than
// the time, paid once per file; Brotli's top two qualities cost seconds a
// megabyte.
constexpr int kKeptGzipLevel = 9;
constexpr int kKeptBrotliQuality = 9;

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Setting bit 0x20 folds ASCII letters to lower case: 'G' (0x47) becomes 0x67, 'g'. The size test
// comes first because std::equal reads b for the whole length of a.
bool same_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

// The q-value of one element of Accept-Encoding ("gzip;q=0.5"); 1 without one.
double q_value(std::string_view params) {
    std::size_t at = 0;
    while (at < params.size()) {
        auto end = params.find(';', at);
        if (end == std::string_view::npos) end = params.size();
        const std::string_view param = trim(params.substr(at, end - at));
        // "q=" with nothing after it fails the size test and is passed over like an unknown
        // parameter, so the weight stays 1.
        if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
            const std::string text(param.substr(2));
            try {
                return std::stod(text);
            } catch (const std::exception&) {
                // A weight that is no number, such as "q=abc", counts as 0, so the coding is
                // refused rather than assumed.
                return 0;
            }
        }
        at = end + 1;
    }
    return 1;
}

// An unset member means the header did not name that coding, which differs from a weight of 0.
// Only unset ones fall back to `any`, the "*" element.
struct Accepts {
    std::optional<double> gzip, br, any;
};

// Splits at commas, so "gzip;q=0.5, br" gives gzip 0.5 and br 1. Unknown names are ignored, and
// when a name is repeated the last one wins.
Accepts read_accept_encoding(std::string_view header) {
    Accepts accepts;
    std::size_t at = 0;
    while (at <= header.size()) {
        auto end = header.find(',', at);
        if (end == std::string_view::npos) end = header.size();
        const std::string_view element = trim(header.substr(at, end - at));
        const auto semi = element.find(';');
        // Without a semicolon `semi` is npos, and substr(0, npos) keeps the whole element as the
        // name.
        const std::string_view name = trim(element.substr(0, semi));
        const double q = semi == std::string_view::npos ? 1.0 : q_value(element.substr(semi + 1));
        if (same_ascii(name, "gzip") || same_ascii(name, "x-gzip")) accepts.gzip = q;
        if (same_ascii(name, "br")) accepts.br = q;
        if (name == "*") accepts.any = q;
        at = end + 1;
    }
    return accepts;
}

std::uint32_t crc_of(std::string_view data) {
    uLong crc = crc32(0L, Z_NULL, 0);
    std::size_t at = 0;
    while (at < data.size()) {
        // zlib takes lengths as uInt, which can be narrower than size_t, so the data is fed in
        // steps of at most 1 GiB.
        const auto size = static_cast<uInt>(std::min<std::size_t>(data.size() - at, 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data() + at), size);
        at += size;
    }
    return static_cast<std::uint32_t>(crc);
}

// Raw deflate of one piece. `window` is the text before it (the dictionary);
// the last piece finishes the stream, the others end on a byte boundary
// (a sync flush), so the pieces join into one stream.
std::string deflate_piece(std::string_view window, std::string_view piece, bool last, int level) {
    z_stream stream{};
    // Negative window bits select raw deflate with a 32 KiB window and no zlib header or checksum;
    // gzip() writes its own around the joined pieces.
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    // The dictionary has to be set before the first deflate call. A decoder needs no copy of it,
    // since by then it has already produced those same bytes from the pieces before.
    if (!window.empty()) {
        deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(window.data()), static_cast<uInt>(window.size()));
    }
    std::string out;
    // The piece is coded by a single deflate call, so the buffer is sized for the whole result up
    // front, with a little room for the flush marker.
    out.resize(deflateBound(&stream, static_cast<uLong>(piece.size())) + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    stream.avail_in = static_cast<uInt>(piece.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, last ? Z_FINISH : Z_SYNC_FLUSH);
    // Finishing reports Z_STREAM_END, while a sync flush reports Z_OK, so success is tested
    // differently for the last piece.
    const bool ok = last ? result == Z_STREAM_END : result == Z_OK;
    out.resize(out.size() - stream.avail_out);
    // Comes before the check so that zlib's state is released when deflate fails too.
    deflateEnd(&stream);
    if (!ok) throw std::runtime_error("deflate failed");
    return out;
}

// Lowest byte first, as the gzip trailer wants: 0x01020304 is written as 04 03 02 01.
void put_le32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::string gzip(std::string_view body, int level = kGzipLevel) {
    // Rounds up: 1,300,000 bytes make 3 pieces, the last of 251,424 bytes. An empty body still
    // gets one piece, because the stream needs a final block.
    const std::size_t pieces = std::max<std::size_t>(1, (body.size() + kPieceBytes - 1) / kPieceBytes);
    std::vector<std::string> deflated(pieces);
    std::vector<std::uint32_t> crcs(pieces);
    // Each call writes only its own slot in vectors sized beforehand, so pieces can run in
    // parallel without a lock. Piece 1 begins at 524,288 and takes its window from 491,520; piece
    // 0 has an empty window.
    const auto work = [&](std::size_t i) {
        const std::size_t begin = i * kPieceBytes;
        const std::string_view piece = body.substr(begin, kPieceBytes);
        const std::size_t window_begin = begin > kWindowBytes ? begin - kWindowBytes : 0;
        deflated[i] = deflate_piece(body.substr(window_begin, begin - window_begin), piece, i + 1 == pieces, level);
        crcs[i] = crc_of(piece);
    };
    if (pieces == 1) {
        work(0);
    } else {
        tbb::parallel_for(std::size_t{0}, pieces, work);
    }
    std::uint32_t crc = crcs[0];
    // 18 is the 10-byte header plus the 8-byte trailer.
    std::size_t total = 18;
    for (const auto& part : deflated) total += part.size();
    for (std::size_t i = 1; i < pieces; ++i) {
        const std::size_t size = std::min(kPieceBytes, body.size() - i * kPieceBytes);
        // Joins the checksums in piece order without reading the body again; the length passed
        // must be that of the piece being appended, which is shorter for the last one.
        crc = static_cast<std::uint32_t>(crc32_combine(crc, crcs[i], static_cast<z_off_t>(size)));
    }
    std::string out;
    out.reserve(total);
    // Header: magic, deflate, no flags, no time, no extra flags, unknown system.
    out.append("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    for (const auto& part : deflated) out += part;
    put_le32(out, crc);
    // The format stores the length modulo 2^32, so the narrowing cast is intended.
    put_le32(out, static_cast<std::uint32_t>(body.size()));
    return out;
}

std::string brotli(std::string_view body, int quality = kBrotliQuality) {
    std::string out(BrotliEncoderMaxCompressedSize(body.size()), '\0');
    std::size_t size = out.size();
    // The size bound is 0 when it would overflow, hence the test for an empty buffer. `size` goes
    // in as the capacity and comes back as the number of bytes written.
    if (out.empty() || !BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, body.size(),
                                              reinterpret_cast<const std::uint8_t*>(body.data()), &size,
                                              reinterpret_cast<std::uint8_t*>(out.data()))) {
        throw std::runtime_error("Brotli encoding failed");
    }
    out.resize(size);
    return out;
}

bool is_json(const Response& response) {
    const auto type = response.headers.get("content-type");
    return type && type->starts_with("application/json");
}

}  // namespace

// Weights only decide between yes and no here: "gzip;q=0.1, br;q=1" still gives gzip. With
// "gzip;q=0, *" gzip is refused by name, and br is taken through the star.
ContentCoding accepted_coding(const Request& request) {
    const auto header = request.header("accept-encoding");
    if (!header) return ContentCoding::identity;
    const Accepts accepts = read_accept_encoding(*header);
    const auto takes = [&](const std::optional<double>& named) {
        if (named) return *named > 0;
        return accepts.any && *accepts.any > 0;
    };
    if (takes(accepts.gzip)) return ContentCoding::gzip;
    if (takes(accepts.br)) return ContentCoding::br;
    return ContentCoding::identity;
}

// Same reading of the header as accepted_coding, with Brotli tried first.
ContentCoding accepted_kept_coding(const Request& request) {
    const auto header = request.header("accept-encoding");
    if (!header) return ContentCoding::identity;
    const Accepts accepts = read_accept_encoding(*header);
    const auto takes = [&](const std::optional<double>& named) {
        if (named) return *named > 0;
        return accepts.any && *accepts.any > 0;
    };
    if (takes(accepts.br)) return ContentCoding::br;
    if (takes(accepts.gzip)) return ContentCoding::gzip;
    return ContentCoding::identity;
}

std::string_view coding_name(ContentCoding coding) {
    switch (coding) {
        case ContentCoding::gzip: return "gzip";
        case ContentCoding::br: return "br";
        case ContentCoding::identity: break;
    }
    return "identity";
}

// Identity returns a copy, so the result never depends on the lifetime of `body`.
std::string encode_body(std::string_view body, ContentCoding coding) {
    switch (coding) {
        case ContentCoding::gzip: return gzip(body);
        case ContentCoding::br: return brotli(body);
        case ContentCoding::identity: break;
    }
    return std::string(body);
}

std::string encode_kept_body(std::string_view body, ContentCoding coding) {
    switch (coding) {
        case ContentCoding::gzip: return gzip(body, kKeptGzipLevel);
        case ContentCoding::br: return brotli(body, kKeptBrotliQuality);
        case ContentCoding::identity: break;
    }
    return std::string(body);
}

void compress_reply(const Request& request, Response& response) {
    if (response.is_streaming() || response.parked || response.body.size() < kCompressMinBytes) return;
    // A body that already carries a coding must not be coded a second time.
    if (response.headers.contains("content-encoding") || !is_json(response)) return;
    const ContentCoding coding = accepted_coding(request);
    if (coding == ContentCoding::identity) return;
    try {
        // The body is replaced only once encoding has succeeded, and the headers are set after
        // that, so a throw leaves the reply as it was.
        response.body = encode_body(response.body, coding);
    } catch (const std::exception&) {
        return;  // the answer goes as it is
    }
    response.headers.set("content-encoding", std::string(coding_name(coding)));
    response.headers.add("vary", "accept-encoding");
}

}  // namespace quorvane::net
