// read_file and edit_file on a 5 MB text file (about 80000 lines), as an
// agent calls them: each should stay under 50 ms. Prints the median and the
// worst of several runs of:
//   read_file            default options (the first 2000 lines, 96 KiB cap)
//   read_file slice      start_line 40000, end_line 40100
//   edit_file replace    one replace near the end, written back
//   edit_file insert     one insert in the middle, written back
//
//   qv_bench_file_tools [runs (default 30)] [folder (default: a new one under /tmp)]
#include <quorvane/agent_tools/executor/tool_context.hpp>
#include <quorvane/agent_tools/filesystem/edit_file.hpp>
#include <quorvane/agent_tools/filesystem/read_file.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace quorvane::agent_tools;
namespace stdfs = std::filesystem;

constexpr std::size_t kFileBytes = 5 * 1024 * 1024;

void measure(const char* what, int runs, const std::function<bool()>& body) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        if (!body()) {
            std::printf("%-20s FAILED\n", what);
            return;
        }
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double worst = times.back();
    std::printf("%-20s median %7.2f ms   worst %7.2f ms   %s\n", what, median, worst,
                median < 50.0 ? "(under 50 ms)" : "(OVER 50 ms)");
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
    stdfs::path folder = argc > 2 ? stdfs::path(argv[2]) : stdfs::temp_directory_path() / "qv-bench-file-tools";
    stdfs::create_directories(folder);
    const stdfs::path file = folder / "big.py";
    {
        std::ofstream out(file, std::ios::binary);
        std::size_t written = 0;
        for (int line = 0; written < kFileBytes; ++line) {
            const std::string text =
                "def function_" + std::to_string(line) + "(argument):  # padding padding padding\n";
            out << text;
            written += text.size();
        }
    }

    ToolContext context(folder);
    ReadFileTool read;
    EditFileTool edit(nullptr);
    measure("read_file", runs, [&] { return read.execute({{"path", "big.py"}}, context).has_value(); });
    measure("read_file slice", runs, [&] {
        return read.execute({{"path", "big.py"}, {"start_line", 40000}, {"end_line", 40100}}, context).has_value();
    });
    int round = 0;
    measure("edit_file replace", runs, [&] {
        const std::string from = round % 2 ? "function_79000(" : "function_79000_(";
        const std::string to = round % 2 ? "function_79000_(" : "function_79000(";
        ++round;
        const nlohmann::json edits = {{{"type", "replace"}, {"search", from}, {"replace", to}}};
        return edit.execute({{"path", "big.py"}, {"edits", edits}}, context).has_value();
    });
    measure("edit_file insert", runs, [&] {
        const nlohmann::json edits = {{{"type", "insert"}, {"line", 40000}, {"content", "# a note"}},
                                      {{"type", "delete"}, {"start_line", 40000}, {"end_line", 40001}}};
        return edit.execute({{"path", "big.py"}, {"edits", edits}}, context).has_value();
    });
    stdfs::remove_all(folder);
    return 0;
}
