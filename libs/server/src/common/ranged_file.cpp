/*
 * Answers a request for a file with the whole of it, one byte range or a 416. The Range header is
 * filtered, then parsed against the file's size into an inclusive first and last byte, and the
 * reply sets a matching window on the stream. An absent header, a different unit or a list of
 * ranges gives the whole file.
 */
#include "quorvane/server/common/ranged_file.hpp"

#include "common/decimal.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::server {

namespace {

// A header value the range parser may read: printable ASCII and tabs.
std::optional<std::string_view> usable_range(const net::Request& request) {
    auto value = request.header("range");
    if (!value) return std::nullopt;
    for (char c : *value) {
        // A byte above 0x7e is refused whether char is signed or not: as a negative value it falls
        // below 0x20.
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    }
    return value;
}

}  // namespace

ByteRange parse_byte_range(std::optional<std::string_view> header, std::uint64_t size) {
    using Kind = ByteRange::Kind;
    if (!header) return {};
    std::string_view text = base::trim_unicode_whitespace(*header);
    constexpr std::string_view kUnit = "bytes=";
    if (!text.starts_with(kUnit)) return {};
    std::string_view rest = text.substr(kUnit.size());
    if (rest.find(',') != std::string_view::npos) return {};
    rest = base::trim_unicode_whitespace(rest);
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return {};
    const std::string_view a = base::trim_unicode_whitespace(rest.substr(0, dash));
    const std::string_view b = base::trim_unicode_whitespace(rest.substr(dash + 1));
    if (a.empty() && b.empty()) return {};
    // With no start, the number counts bytes from the end: "-500" of 2000 gives 1500 to 1999, and
    // a count past the size gives all of it. An empty file is refused first, since size - 1 would
    // wrap.
    if (a.empty()) {
        const auto n = read_unsigned_decimal(b);
        if (!n || *n == 0 || size == 0) return {Kind::Unsatisfiable};
        return {Kind::Partial, *n >= size ? 0 : size - *n, size - 1};
    }
    // With no end, the range runs to the last byte: "500-" of 2000 gives 500 to 1999. A start at
    // or past the size is refused, which also covers an empty file.
    if (b.empty()) {
        const auto start = read_unsigned_decimal(a);
        if (!start || *start >= size) return {Kind::Unsatisfiable};
        return {Kind::Partial, *start, size - 1};
    }
    const auto start = read_unsigned_decimal(a);
    const auto end = read_unsigned_decimal(b);
    if (!start || !end) return {};
    if (*start >= size || *start > *end) return {Kind::Unsatisfiable};
    // An end past the file is clipped: "0-9999" of 2000 gives 0 to 1999.
    return {Kind::Partial, *start, std::min(*end, size - 1)};
}

net::Response ranged_file_reply(const net::Request& request, net::FileStream file, const std::string& content_type) {
    const std::uint64_t size = file.file_size();
    const auto range = parse_byte_range(usable_range(request), size);
    net::Response response;
    switch (range.kind) {
        case ByteRange::Kind::Unsatisfiable:
            response = net::Response::empty(416);
            response.headers.set("Content-Type", content_type);
            response.headers.set("Content-Range", "bytes */" + std::to_string(size));
            break;
        case ByteRange::Kind::Partial:
            // The window takes a length, so 0 to 499 is 500 bytes. It must be set before the file
            // is moved into the response.
            file.set_window(range.first, range.last - range.first + 1);
            response = net::Response::file(std::move(file), content_type);
            response.status = 206;
            response.headers.set("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                      std::to_string(range.last) + "/" + std::to_string(size));
            break;
        case ByteRange::Kind::Whole: response = net::Response::file(std::move(file), content_type); break;
    }
    // Set after the switch because each case assigns a new response.
    response.headers.set("Accept-Ranges", "bytes");
    return response;
}

}  // namespace quorvane::server
