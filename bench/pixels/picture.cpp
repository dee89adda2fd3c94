// Writes the benchmark picture as raw RGBA (4 bytes a pixel, rows from the
// top): gradients plus noise, the bottom-right quarter partly transparent.
//
//   qv_bench_pixels_picture WIDTH HEIGHT OUT.raw
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Generates the picture row by row and streams it to the output, so memory use depends on the
// width alone. Seed and formulas match picture_bytes in bench/pixels/main.cpp, so 4096 by 4096
// yields the same bytes; change both together.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: qv_bench_pixels_picture WIDTH HEIGHT OUT.raw\n");
        return 2;
    }
    // Text without leading digits parses as 0 and is turned away by the check below.
    const auto w = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
    const auto h = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    if (w == 0 || h == 0) {
        std::fprintf(stderr, "the sides must be above 0\n");
        return 2;
    }
    std::FILE* out = std::fopen(argv[3], "wb");
    if (out == nullptr) {
        std::perror(argv[3]);
        return 1;
    }
    std::vector<std::uint8_t> row(std::size_t{w} * 4);
    // Declared outside the loops, so the noise runs on from row to row instead of repeating.
    std::uint64_t state = 0x2545f4914f6cdd1dULL;
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            const int noise = static_cast<int>(state & 31) - 16;
            std::uint8_t* p = row.data() + std::size_t{x} * 4;
            auto level = [&](std::uint64_t v) {
                return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v) + noise, 0, 255));
            };
            p[0] = level(std::uint64_t{x} * 255 / w);
            p[1] = level(std::uint64_t{y} * 255 / h);
            p[2] = level((std::uint64_t{x} + y) * 255 / (std::uint64_t{w} + h));
            p[3] = x >= w / 2 && y >= h / 2 ? static_cast<std::uint8_t>((state >> 8) & 255) : 255;
        }
        if (std::fwrite(row.data(), 1, row.size(), out) != row.size()) {
            std::perror(argv[3]);
            return 1;
        }
    }
    // fclose flushes what is still buffered, so a write that fails only now still gives exit code
    // 1.
    return std::fclose(out) == 0 ? 0 : 1;
}
