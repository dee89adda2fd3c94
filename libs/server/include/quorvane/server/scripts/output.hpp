#pragma once
// A script run's raw terminal output as plain text lines, and the first
// local web address a development server prints.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::server::scripts {

// Cursor moves that start a row become line breaks, escape sequences go,
// each line keeps what a terminal shows after its last carriage return.
std::string plain_output_lines(std::string_view raw);

// Whether the output after its last line feed (`tail`) leaves text on that
// row: printed characters not erased since (ESC [ 2K, or ESC [ K after a
// carriage return or a move to the first column). A line written after it
// then needs a line break of its own first.
bool leaves_row_open(std::string_view tail);

// A line the runner writes among a run's output (its header, its end line,
// output a viewer missed): dim, ended with "\r\n".
std::string dim_line(std::string_view text);

// What a viewer that fell behind the kept output is shown where `bytes` of it
// are missing: "[output skipped: 12.3 MiB]" as a dim line.
std::string skipped_line(std::uint64_t bytes);

inline constexpr std::size_t kUrlCarry = 512;
inline constexpr std::uint64_t kUrlScanLimit = 524'288;

// One per start of a run: reports at most one address, found within the
// first 512 KiB of output.
struct UrlScan {
    std::string carry;
    std::uint64_t total = 0;
    bool done = false;
};
std::optional<std::string> scan_for_url(UrlScan& scan, std::string_view bytes);

}  // namespace quorvane::server::scripts
