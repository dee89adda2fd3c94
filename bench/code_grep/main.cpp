// code_grep latency: a project of source-like files is generated in a
// temporary folder (one file in 25 holds one hit, so 200 hits need the
// whole walk), a store records it as the project root, and each query runs
// through the tool as an agent calls it; prints the median of 5 runs.
//
//   qv_bench_code_grep [files (default 5000)] [lines per file (default 60)]
//
// Beside ripgrep on a real project: each word is searched by the tool as an
// agent calls it (default limit) and by `rg -n -F` over the same folder, the
// two interleaved, and the p50 and p95 of both and their ratio printed
// (above 1 means the tool is faster).
//
//   qv_bench_code_grep --project DIR [--rounds N] [--page] [CLASS=]WORD...
//
// --page searches as the page's text search does (the word escaped,
// ignore_case, limit 200) beside `rg -n -i -F`. With CLASS= before words
// (rare, middling, common, none) the p50 of each class and the p95 over
// the whole set are printed as well.
#include <quorvane/agent_tools/codebase/code_grep.hpp>
#include <quorvane/agent_tools/executor/tool_context.hpp>
#include <quorvane/core/store/store.hpp>
#include <quorvane/core/store/store_lock.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
namespace at = quorvane::agent_tools;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void write_project(const fs::path& root, std::size_t files, std::size_t lines) {
    for (std::size_t f = 0; f < files; ++f) {
        const fs::path folder = root / "src" / ("module" + std::to_string(f % 50));
        fs::create_directories(folder);
        std::ofstream out(folder / ("file" + std::to_string(f) + ".ts"));
        out << "import { helper } from \"../shared\";\n\nexport function handler" << f << "(input: string): number {\n";
        for (std::size_t l = 3; l + 1 < lines; ++l) {
            if (f % 25 == 0 && l == lines / 2) {
                out << "  const marker = \"needle_hit\"; // TODO remove\n";
            } else {
                out << "  const value" << l << " = helper(input, " << l << ") + " << f << ";\n";
            }
        }
        out << "}\n";
    }
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

// What the page sends for a typed word: every character a regular
// expression reads, escaped (the page's literalPattern).
std::string literal_pattern(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}/-").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// The processor time of this process (every thread, no child) so far, in ms.
double own_cpu_ms() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double time_rg(const fs::path& root, const std::string& word, bool ignore_case) {
    const std::string command =
        std::string("rg -n -F ") + (ignore_case ? "-i " : "") + "-e '" + word + "' '" + root.string() + "' > /dev/null";
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    const double ms = millis(Clock::now() - start);
    if (status == -1) std::fprintf(stderr, "rg could not run\n");
    return ms;
}

// A word to search, with the class it is counted in (rare, middling, common, none).
struct Word {
    std::string label;
    std::string text;
};

int beside_ripgrep(const fs::path& root, int rounds, const std::vector<Word>& words, bool page_form) {
    auto store = quorvane::core::Store::open_in_memory();
    if (!store || !store->set_metadata("project_root", fs::canonical(root).string())) {
        std::fprintf(stderr, "store: cannot record the project root\n");
        return 1;
    }
    const at::CodeGrepTool tool(std::make_shared<quorvane::core::StoreLock>(std::move(*store)));
    const at::ToolContext context(root);
    std::printf("form: %s\n", page_form ? "the page's (escaped word, ignore_case, limit 200) beside rg -n -i -F"
                                        : "the agents' (the word, default limit) beside rg -n -F");
    std::printf("%-10s %-26s %8s %9s %9s %9s %9s %7s %7s %9s\n", "class", "word", "matches", "ours p50", "ours p95",
                "rg p50", "rg p95", "x p50", "x p95", "ours CPU");
    std::vector<double> all_ours, all_peer;
    std::vector<std::string> classes;
    std::vector<std::pair<std::vector<double>, std::vector<double>>> by_class;
    for (const auto& word : words) {
        std::vector<double> ours, peer, cpu;
        std::size_t total = 0;
        nlohmann::json args{{"pattern", word.text}};
        if (page_form) args = {{"pattern", literal_pattern(word.text)}, {"ignore_case", true}, {"limit", 200}};
        for (int round = 0; round < rounds; ++round) {
            const double cpu_start = own_cpu_ms();
            const auto start = Clock::now();
            auto answer = tool.execute(args, context);
            ours.push_back(millis(Clock::now() - start));
            cpu.push_back(own_cpu_ms() - cpu_start);
            if (!answer) {
                std::fprintf(stderr, "%s: %s\n", word.text.c_str(), answer.error().display().c_str());
                return 1;
            }
            total = (*answer)["total"].get<std::size_t>();
            peer.push_back(time_rg(root, word.text, page_form));
        }
        const double o50 = percentile(ours, 0.5), o95 = percentile(ours, 0.95);
        const double r50 = percentile(peer, 0.5), r95 = percentile(peer, 0.95);
        std::printf("%-10s %-26s %8zu %9.1f %9.1f %9.1f %9.1f %7.2f %7.2f %9.1f\n", word.label.c_str(),
                    word.text.c_str(), total, o50, o95, r50, r95, r50 / o50, r95 / o95, percentile(cpu, 0.5));
        auto at_class = std::find(classes.begin(), classes.end(), word.label);
        if (at_class == classes.end()) {
            classes.push_back(word.label);
            by_class.emplace_back();
            at_class = classes.end() - 1;
        }
        auto& slot = by_class[static_cast<std::size_t>(at_class - classes.begin())];
        slot.first.insert(slot.first.end(), ours.begin(), ours.end());
        slot.second.insert(slot.second.end(), peer.begin(), peer.end());
        all_ours.insert(all_ours.end(), ours.begin(), ours.end());
        all_peer.insert(all_peer.end(), peer.begin(), peer.end());
    }
    for (std::size_t i = 0; i < classes.size(); ++i) {
        const double o50 = percentile(by_class[i].first, 0.5), r50 = percentile(by_class[i].second, 0.5);
        std::printf("class %-10s p50 ours %8.1f ms  rg %8.1f ms  x %.2f\n", classes[i].c_str(), o50, r50, r50 / o50);
    }
    const double o95 = percentile(all_ours, 0.95), r95 = percentile(all_peer, 0.95);
    std::printf("whole set p95 ours %8.1f ms  rg %8.1f ms  x %.2f\n", o95, r95, r95 / o95);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--project") {
        int rounds = 10;
        bool page_form = false;
        std::vector<Word> words;
        for (int i = 3; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--rounds" && i + 1 < argc) {
                rounds = std::max(1, std::atoi(argv[++i]));
            } else if (arg == "--page") {
                page_form = true;
            } else if (const auto eq = arg.find('='); eq != std::string::npos && eq > 0) {
                words.push_back(Word{arg.substr(0, eq), arg.substr(eq + 1)});
            } else {
                words.push_back(Word{"word", arg});
            }
        }
        if (words.empty()) {
            words = {{"common", "EXPORT_SYMBOL_GPL"}, {"middling", "spin_lock_irqsave"}, {"none", "unlikely_name_zq"}};
        }
        return beside_ripgrep(argv[2], rounds, words, page_form);
    }

    const std::size_t files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5000;
    const std::size_t lines = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 60;

    const fs::path root = fs::temp_directory_path() / ("qv-bench-code-grep-" + std::to_string(::getpid()));
    fs::remove_all(root);
    write_project(root, files, lines);

    auto store = quorvane::core::Store::open_in_memory();
    if (!store || !store->set_metadata("project_root", root.string())) {
        std::fprintf(stderr, "store: cannot record the project root\n");
        return 1;
    }
    const at::CodeGrepTool tool(std::make_shared<quorvane::core::StoreLock>(std::move(*store)));
    const at::ToolContext context(root);

    struct Query {
        const char* label;
        nlohmann::json args;
    };
    const std::vector<Query> queries = {
        {"literal, 200 hits over the whole walk", {{"pattern", "needle_hit"}, {"limit", 200}}},
        {"regex with context 2, 200 hits", {{"pattern", "needle_\\w+\"; // TODO"}, {"limit", 200}, {"context", 2}}},
        {"ignore case, stops at 50", {{"pattern", "HELPER\\(input, 7\\)"}, {"ignore_case", true}}},
        {"no hit at all", {{"pattern", "nowhere_to_be_found"}}},
    };
    std::printf("project: %zu files of %zu lines\n", files, lines);
    for (const auto& query : queries) {
        std::vector<double> times;
        std::size_t total = 0;
        for (int run = 0; run < 5; ++run) {
            const auto start = Clock::now();
            auto answer = tool.execute(query.args, context);
            times.push_back(millis(Clock::now() - start));
            if (!answer) {
                std::fprintf(stderr, "%s: %s\n", query.label, answer.error().display().c_str());
                return 1;
            }
            total = (*answer)["total"].get<std::size_t>();
        }
        std::sort(times.begin(), times.end());
        std::printf("%-40s %3zu matches: median %.1f ms (min %.1f, max %.1f)\n", query.label, total, times[2], times[0],
                    times[4]);
    }
    fs::remove_all(root);
    return 0;
}
