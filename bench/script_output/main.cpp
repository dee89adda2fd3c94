// read_script_output and the run answers cut a run's output into lines and
// test every line against the error patterns. Over a 256 KiB output of 5,000
// lines (one in fifty an error, a compiler's and a test runner's lines mixed)
// this prints the median and the slowest of many runs of:
//   error_lines_view   the error lines with the two after each, last 80 entries
//   marked_tail        the last 80 lines, marked
// Target: under 20 ms each.
//
//   qv_bench_script_output [runs (default 50)]
#include <quorvane/agent_tools/scripts/script_output.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string make_output() {
    const char* plain[] = {
        "  vite v5.2.0 dev server running at:",
        "[webpack] compiled 214 modules in 812 ms, no errors were found in this pass of the build",
        "PASS src/components/button.test.tsx (3 tests, 41 ms) \u2014 all assertions held as written",
        "    at Object.<anonymous> (/home/user/project/src/server/routes/checkout.ts:118:23)",
    };
    const char* errors[] = {
        "src/pages/cart.tsx(42,7): error TS2322: Type 'string' is not assignable to type 'number'.",
        "npm ERR! code ELIFECYCLE while running the build script of the storefront package",
    };
    std::string out;
    for (int i = 0; i < 5000; ++i) {
        std::string line = i % 50 == 7 ? errors[i % 2] : plain[i % 4];
        line.resize(51, ' ');  // about 52 bytes a line: 5,000 lines make 256 KiB
        out += line + "\n";
    }
    return out;
}

std::size_t sink = 0;

void measure(const char* what, int runs, const std::function<std::size_t()>& body) {
    body();  // compiles the patterns
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        sink += body();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%-18s median %7.2f ms   slowest %7.2f ms\n", what, times[times.size() / 2], times.back());
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    const std::string output = make_output();
    std::printf("output: %zu bytes, %zu lines\n", output.size(), quorvane::agent_tools::output_lines(output).size());
    measure("error_lines_view", runs, [&] { return quorvane::agent_tools::error_lines_view(output, 80).count; });
    measure("marked_tail", runs, [&] { return quorvane::agent_tools::marked_tail(output, 80).size(); });
    return sink == 0 ? 1 : 0;
}
