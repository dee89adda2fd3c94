// Prints one line: the time to clean 1 MiB of coloured, carriage-return
// redrawn output (best of 5), and to append 64 MiB through the output ring
// in 8 KiB reads (best of 3).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "quorvane/server/scripts/output.hpp"
#include "quorvane/server/scripts/runner.hpp"

using Clock = std::chrono::steady_clock;

int main() {
    std::string raw;
    // The size is tested before each pass, so raw ends up at 1 MiB or a little more, never less.
    for (int i = 0; raw.size() < 1024 * 1024; ++i) {
        raw += "\x1b[32m\xe2\x9c\x93\x1b[0m building module " + std::to_string(i) + " \x1b[2m(" +
               std::to_string(i % 100) + "%)\x1b[0m\r";
        // After ten redraws that end in a bare carriage return comes one step line with a real
        // line break. For i = 9 the cleaner therefore meets eleven pieces of text, ten redraws and
        // "done step 9", before the first newline.
        if (i % 10 == 9) raw += "\x1b[1;34mdone\x1b[0m step " + std::to_string(i) + "\r\n";
    }
    double clean_ms = 1e9;
    std::size_t plain = 0;
    for (int round = 0; round < 5; ++round) {
        const auto start = Clock::now();
        plain = quorvane::server::scripts::plain_output_lines(raw).size();
        clean_ms = std::min(clean_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    const std::string chunk(8192, 'o');
    double ring_ms = 1e9;
    for (int round = 0; round < 3; ++round) {
        // Each round gets a new ring, built before the clock starts, so no round inherits bytes
        // from the last one.
        quorvane::server::scripts::OutputRing ring;
        const auto start = Clock::now();
        // 64 MiB in 8,192-byte chunks makes 8,192 appends a round.
        for (std::size_t total = 0; total < 64u * 1024 * 1024; total += chunk.size()) ring.append(chunk);
        ring_ms = std::min(ring_ms, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::printf("clean 1 MiB (%zu bytes raw -> %zu plain): %.1f ms; append 64 MiB through the ring: %.1f ms\n",
                raw.size(), plain, clean_ms, ring_ms);
    return 0;
}
