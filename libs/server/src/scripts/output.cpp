#include "quorvane/server/scripts/output.hpp"

#include <fmt/format.h>

#include "quorvane/base/regex.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::server::scripts {
namespace {

const base::Regex& byte_pattern(int which) {
    static const auto make = [](std::string_view pattern) {
        base::Regex::Options options;
        options.utf = false;
        return base::Regex::fixed(pattern, options);
    };
    static const base::Regex ansi = make(R"(\x1b\[[0-?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\))");
    static const base::Regex new_row = make(R"(\x1b\[(?:\d*(?:;1)?H|\d*E|[23]J))");
    static const base::Regex url =
        make(R"(https?://(?:localhost|127\.0\.0\.1|0\.0\.0\.0|\[::1?\])(?::\d{1,5})?(?:/[^\s\x1b'\x22<>)\]]*)?)");
    return which == 0 ? ansi : which == 1 ? new_row : url;
}
const base::Regex& ansi_pattern() { return byte_pattern(0); }
const base::Regex& new_row_pattern() { return byte_pattern(1); }
const base::Regex& url_pattern() { return byte_pattern(2); }

std::string replace_matches(const base::Regex& regex, std::string_view text, std::string_view with) {
    auto spans = regex.find_all(text);
    if (!spans) return std::string(text);  // a limit reached: keep the text as it is
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (const auto& [begin, end] : *spans) {
        out.append(text.substr(copied, begin - copied));
        out.append(with);
        copied = end;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace

std::string dim_line(std::string_view text) { return "\x1b[0m\x1b[2m" + std::string(text) + "\x1b[0m\r\n"; }

std::string skipped_line(std::uint64_t bytes) {
    std::string size;
    if (bytes < 1024)
        size = std::to_string(bytes) + " bytes";
    else if (bytes < 1024 * 1024)
        size = fmt::format("{:.1f} KiB", static_cast<double>(bytes) / 1024);
    else
        size = fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1024 * 1024));
    return dim_line("[output skipped: " + size + "]");
}

std::string plain_output_lines(std::string_view raw) {
    const std::string rows = replace_matches(new_row_pattern(), raw, "\n");
    const std::string text = base::utf8_lossy(replace_matches(ansi_pattern(), rows, ""));
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (const auto cr = line.rfind('\r'); cr != std::string_view::npos) line.remove_prefix(cr + 1);
        out.append(line);
        if (end == std::string::npos) break;
        out.push_back('\n');
        start = end + 1;
    }
    return out;
}

bool leaves_row_open(std::string_view tail) {
    bool open = false;
    bool first_column = true;
    for (std::size_t i = 0; i < tail.size();) {
        const auto c = static_cast<unsigned char>(tail[i]);
        if (c == 0x1b && i + 1 < tail.size() && tail[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < tail.size() && (tail[end] < 0x40 || tail[end] > 0x7e)) ++end;
            if (end == tail.size()) break;
            const std::string_view params = tail.substr(i + 2, end - i - 2);
            if (tail[end] == 'G' && (params.empty() || params == "1")) first_column = true;
            if (tail[end] == 'K' && (params == "2" || params == "1" || first_column)) open = false;
            i = end + 1;
        } else if (c == 0x1b && i + 1 < tail.size() && tail[i + 1] == ']') {
            const auto bell = tail.find('\x07', i);
            const auto st = tail.find("\x1b\\", i + 2);
            if (bell == std::string_view::npos && st == std::string_view::npos) break;
            i = std::min(bell == std::string_view::npos ? tail.size() : bell + 1,
                         st == std::string_view::npos ? tail.size() : st + 2);
        } else if (c == 0x1b) {
            i += 2;
        } else {
            if (c == '\r') first_column = true;
            if (c >= 0x20 && c != 0x7f) {
                open = true;
                first_column = false;
            }
            ++i;
        }
    }
    return open;
}

std::optional<std::string> scan_for_url(UrlScan& scan, std::string_view bytes) {
    if (scan.done) return std::nullopt;
    scan.total += bytes.size();
    scan.carry.append(bytes);
    const std::string cleaned = replace_matches(ansi_pattern(), scan.carry, "");
    std::optional<std::string> address;
    if (auto spans = url_pattern().find_all(cleaned)) {
        for (const auto& [begin, end] : *spans) {
            if (end >= cleaned.size()) continue;
            std::string candidate = cleaned.substr(begin, end - begin);
            while (!candidate.empty() && std::string_view(".,:;").find(candidate.back()) != std::string_view::npos)
                candidate.pop_back();
            for (auto at = candidate.find("://0.0.0.0"); at != std::string::npos; at = candidate.find("://0.0.0.0", at))
                candidate.replace(at, 10, "://localhost");
            address = std::move(candidate);
            break;
        }
    }
    if (address || scan.total > kUrlScanLimit) {
        scan.done = true;
        scan.carry.clear();
        scan.carry.shrink_to_fit();
        return address;
    }
    if (scan.carry.size() > kUrlCarry) scan.carry.erase(0, scan.carry.size() - kUrlCarry);
    return std::nullopt;
}

}  // namespace quorvane::server::scripts
