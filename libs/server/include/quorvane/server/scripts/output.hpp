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
