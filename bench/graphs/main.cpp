// Graph build times on a generated index (fixed seed): files spread over
// nested folders, ten functions each, calls into other files.
//
// Prints the median of several runs for:
//   overview tree, cold      a fresh connection, build_overview_graph + dump
//   overview tree, repeated  the same connection again (the overview keeps nothing)
//   overview text, cold      a fresh connection, overview_graph_text (what
//                            the route sends; the same bytes as the tree's dump)
//   overview text, repeated  the same connection again
//   directory, cold          a fresh connection: the shared snapshot is built first
//   directory, memoised      the snapshot served from the store's memo
// Each time includes writing the answer as JSON text, as the route sends it.
//
// It stops with "failed: ..." if the text and the tree's dump differ.
//
//   qv_bench_graphs [files (default 5000)] [runs (default 9)]
//   QV_BENCH_KEEP=1              keep the generated index (its folder is printed)
//   QV_BENCH_OVERVIEW_OUT=FILE   write the overview text there, to compare builds
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "quorvane/core/graph/graphs.hpp"
#include "quorvane/core/store/symbols.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace quorvane::core;

constexpr int kFunctionsPerFile = 10;
constexpr int kCallsPerFunction = 3;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        std::exit(1);
    }
}

std::string folder_of(std::size_t file) {
    // 10 top folders, 10 below each, 5 below those: 500 leaf folders.
    return "pkg" + std::to_string(file % 10) + "/mod" + std::to_string(file / 10 % 10) + "/part" +
           std::to_string(file / 100 % 5);
}

std::string function_name(std::size_t file, int n) { return "f" + std::to_string(file) + "_" + std::to_string(n); }

void generate(const fs::path& index, const std::string& root, std::size_t files) {
    auto store = Store::open(index);
    check(store.has_value(), "open the index");
    check(store->set_metadata("project_root", root).has_value(), "record the root");
    check(store->connection().exec("BEGIN IMMEDIATE").has_value(), "begin");
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::size_t> any_file(0, files - 1);
    for (std::size_t f = 0; f < files; ++f) {
        const std::string folder = folder_of(f);
        const auto dir = store->ensure_directory_chain(folder);
        check(dir.has_value(), "folders");
        const auto id =
            store->upsert_file(root + "/" + folder + "/file" + std::to_string(f) + ".rs", "rust", 1, "hash", 1, *dir);
        check(id.has_value(), "file row");
        std::vector<ParsedSymbol> symbols;
        std::vector<ParsedRelation> relations;
        for (int n = 0; n < kFunctionsPerFile; ++n) {
            ParsedSymbol symbol;
            symbol.name = function_name(f, n);
            symbol.kind = SymbolKind::Function;
            symbol.signature = "fn " + symbol.name + "()";
            symbol.line_start = static_cast<std::uint32_t>(1 + n * 10);
            symbol.line_end = symbol.line_start + 8;
            symbols.push_back(std::move(symbol));
            for (int c = 0; c < kCallsPerFunction; ++c) {
                ParsedRelation relation;
                relation.source_symbol = static_cast<std::size_t>(n);
                // Calls reach files written earlier, so every call resolves.
                relation.target_name = function_name(f == 0 ? 0 : any_file(rng) % f, c);
                relation.line = symbols.back().line_start + 1 + static_cast<std::uint32_t>(c);
                relations.push_back(std::move(relation));
            }
        }
        const auto ids = insert_symbols(*store, *id, symbols, {});
        check(ids.has_value(), "symbols");
        check(insert_relations(*store, relations, *ids).has_value(), "relations");
    }
    check(store->connection().exec("COMMIT").has_value(), "commit");
}

template <typename Run>
double median_ms(int runs, Run run) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) times.push_back(run());
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

enum class Answer { OverviewTree, OverviewText, Directory };

std::string dumped(const nlohmann::json& graph) {
    return graph.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

double timed(Store& store, Answer answer, std::size_t& bytes) {
    const auto start = Clock::now();
    if (answer == Answer::OverviewText) {
        auto text = overview_graph_text(store);
        check(text.has_value(), "overview text");
        bytes = text->size();
    } else {
        auto graph =
            answer == Answer::OverviewTree ? build_overview_graph(store) : build_directory_graph(store, "pkg3/mod4");
        check(graph.has_value(), "graph");
        bytes = dumped(*graph).size();
    }
    return millis(Clock::now() - start);
}

double cold(const fs::path& index, int runs, Answer answer, std::size_t& bytes) {
    return median_ms(runs, [&] {
        auto store = Store::open(index);
        check(store.has_value(), "open");
        return timed(*store, answer, bytes);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 9;

    char pattern[] = "/tmp/qv-bench-graphs-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    check(made != nullptr, "temporary folder");
    const fs::path dir(made);
    ::setenv("HOME", dir.c_str(), 1);  // the user-wide state database lives there
    fs::create_directories(dir / "index");
    const fs::path index = dir / "index" / "quorvane.db";

    const auto start = Clock::now();
    generate(index, "/bench/project", files);
    std::printf("index: %zu files, %zu symbols, %zu relations, written in %.0f ms\n", files, files * kFunctionsPerFile,
                files * kFunctionsPerFile * kCallsPerFunction, millis(Clock::now() - start));

    std::size_t tree_bytes = 0;
    std::size_t text_bytes = 0;
    std::size_t level_bytes = 0;
    const double tree_cold = cold(index, runs, Answer::OverviewTree, tree_bytes);
    const double text_cold = cold(index, runs, Answer::OverviewText, text_bytes);
    auto warm = Store::open(index);
    check(warm.has_value(), "open");
    const double tree_warm = median_ms(runs, [&] { return timed(*warm, Answer::OverviewTree, tree_bytes); });
    const double text_warm = median_ms(runs, [&] { return timed(*warm, Answer::OverviewText, text_bytes); });
    const double level_cold = cold(index, runs, Answer::Directory, level_bytes);
    std::size_t ignored = 0;
    (void)timed(*warm, Answer::Directory, ignored);
    const double level_memo = median_ms(runs, [&] { return timed(*warm, Answer::Directory, level_bytes); });

    std::printf("overview, cold:             tree + dump %8.1f ms, text %8.1f ms  (%zu bytes of JSON)\n", tree_cold,
                text_cold, text_bytes);
    std::printf("overview, repeated:         tree + dump %8.1f ms, text %8.1f ms\n", tree_warm, text_warm);
    std::printf("directory level, cold:      %8.1f ms  (%zu bytes of JSON)\n", level_cold, level_bytes);
    std::printf("directory level, memoised:  %8.1f ms\n", level_memo);
    std::printf("(median of %d runs each)\n", runs);

    // Where the overview's time goes, on the warm connection (medians too).
    const double rows_ms = median_ms(runs, [&] {
        const auto start = Clock::now();
        check(load_graph_data(*warm).has_value(), "relation rows");
        return millis(Clock::now() - start);
    });
    std::optional<nlohmann::json> graph;
    const double tree_ms = median_ms(runs, [&] {
        graph.reset();
        const auto start = Clock::now();
        auto built = build_overview_graph(*warm);
        const double ms = millis(Clock::now() - start);
        check(built.has_value(), "overview");
        graph = std::move(*built);
        return ms;
    });
    std::string tree_text;
    const double dump_ms = median_ms(runs, [&] {
        const auto start = Clock::now();
        tree_text = dumped(*graph);
        return millis(Clock::now() - start);
    });
    std::string text;
    const double text_ms = median_ms(runs, [&] {
        const auto start = Clock::now();
        auto written = overview_graph_text(*warm);
        check(written.has_value(), "overview text");
        text = std::move(*written);
        return millis(Clock::now() - start);
    });
    check(text == tree_text, "the text is the tree's dump, byte for byte");
    std::printf("overview parts: relation rows %.1f ms; tree %.1f ms + its dump %.1f ms; text %.1f ms\n", rows_ms,
                tree_ms, dump_ms, text_ms);
    if (const char* out = std::getenv("QV_BENCH_OVERVIEW_OUT")) {
        FILE* file = std::fopen(out, "wb");
        check(
            file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fclose(file) == 0,
            "write the overview text");
    }

    std::error_code ec;
    if (!std::getenv("QV_BENCH_KEEP"))
        fs::remove_all(dir, ec);
    else
        std::printf("kept %s\n", dir.c_str());
    return 0;
}
