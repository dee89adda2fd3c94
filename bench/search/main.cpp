// Full-text search latency: a corpus of source-like documents is generated
// (fixed seed), written into a fresh index with one writer, and 100 queries
// of the common shapes are timed one by one; prints p50 and p95.
//
//   qv_bench_search [documents (default 5000)] [words per document (default 400)]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "quorvane/core/search/search_index.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Joins two parts drawn with replacement and the suffix i % 97, so words 0 and 97 both end in 0.
// Repeated words are possible and are kept: the result must hold exactly `size` entries, because
// main uses a word's position as its frequency rank.
std::vector<std::string> vocabulary(std::mt19937& rng, std::size_t size) {
    static constexpr const char* kParts[] = {"get",  "set",  "load", "save", "parse", "render", "index", "file",
                                             "tree", "node", "user", "item", "list",  "map",    "read",  "write",
                                             "http", "json", "path", "name", "cache", "query",  "token", "store"};
    // Both bounds of this distribution are inclusive, hence the - 1.
    std::uniform_int_distribution<std::size_t> part(0, std::size(kParts) - 1);
    std::vector<std::string> words;
    for (std::size_t i = 0; i < size; ++i) {
        words.push_back(std::string(kParts[part(rng)]) + "_" + kParts[part(rng)] + std::to_string(i % 97));
    }
    return words;
}

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number reads as 0, which gives an empty corpus here and empty contents
    // for the words count below.
    const std::size_t documents = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5000;
    const std::size_t words_per_document = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 400;

    // One engine feeds the vocabulary, then the documents, then the queries. With the same
    // arguments a run repeats exactly, but another document or word count shifts the later draws
    // and so changes the queries too.
    std::mt19937 rng(20261217);
    const auto words = vocabulary(rng, 5000);
    // Zipf-like choice: low ranks are common, high ranks rare.
    std::vector<double> weights;
    // Rank 0 weighs 1, rank 9 weighs 0.1. The distribution normalises the weights itself: over
    // 5,000 words they sum to about 9.1, so the first word is about 11% of all picks.
    for (std::size_t i = 0; i < words.size(); ++i) weights.push_back(1.0 / static_cast<double>(i + 1));
    std::discrete_distribution<std::size_t> pick(weights.begin(), weights.end());

    std::vector<quorvane::core::SearchDocument> corpus;
    std::size_t bytes = 0;
    for (std::size_t d = 0; d < documents; ++d) {
        quorvane::core::SearchDocument doc;
        doc.path = "/project/src/module" + std::to_string(d % 50) + "/file" + std::to_string(d) + ".rs";
        doc.language = d % 3 == 0 ? "rust" : d % 3 == 1 ? "typescript" : "python";
        for (std::size_t w = 0; w < words_per_document; ++w) {
            doc.content += words[pick(rng)];
            // Every twelfth word closes a line: 400 words make 33 full lines and 4 words left
            // over.
            doc.content += (w % 12 == 11) ? "();\n" : " ";
        }
        for (std::size_t s = 0; s < 8; ++s) doc.symbol_names += words[pick(rng)] + " ";
        // Counts contents only; paths and symbol names are not in the printed megabytes.
        bytes += doc.content.size();
        corpus.push_back(std::move(doc));
    }

    const fs::path folder = fs::temp_directory_path() / ("qv-bench-search-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    auto index = quorvane::core::SearchIndex::open(folder);
    if (!index) {
        std::fprintf(stderr, "open: %s\n", index.error().display().c_str());
        return 1;
    }
    // Only the write into the index is timed, not generating the corpus or opening the index.
    const auto build_start = Clock::now();
    if (auto added = index->add_documents(corpus); !added) {
        std::fprintf(stderr, "add: %s\n", added.error().display().c_str());
        return 1;
    }
    const auto build = Clock::now() - build_start;

    std::vector<std::string> queries;
    // `common` picks among the 51 most frequent words, `any` evenly over the whole vocabulary, so
    // b is usually a rare word.
    std::uniform_int_distribution<std::size_t> common(0, 50), any(0, words.size() - 1);
    for (int i = 0; i < 100; ++i) {
        const auto& a = words[common(rng)];
        const auto& b = words[any(rng)];
        // Five shapes in turn give twenty queries of each. Both words are drawn even where a shape
        // uses only a, so editing one shape leaves the words of the others as they were.
        switch (i % 5) {
            case 0: queries.push_back(a); break;
            case 1: queries.push_back(a + " " + b); break;
            case 2: queries.push_back("\"" + a + " " + b + "\""); break;
            case 3: queries.push_back("+" + a + " -" + b); break;
            case 4: queries.push_back("symbol_names:" + b + " OR " + a + "("); break;  // fails once, then sanitised
        }
    }

    std::vector<double> times;
    std::size_t total_hits = 0;
    for (const auto& query : queries) {
        const auto start = Clock::now();
        auto hits = index->search(query, 20);
        // The time is taken before the result is looked at, so the check and the hit count stay
        // out of it.
        times.push_back(millis(Clock::now() - start));
        if (!hits) {
            std::fprintf(stderr, "search %s: %s\n", query.c_str(), hits.error().display().c_str());
            return 1;
        }
        total_hits += hits->size();
    }
    std::sort(times.begin(), times.end());
    // Needs `times` sorted and not empty. The position is cut down to a whole index: with 100
    // times, p50 reads index 49 (from 49.5) and p95 index 94 (from 94.05).
    auto percentile = [&](double p) {
        return times[static_cast<std::size_t>(p * static_cast<double>(times.size() - 1))];
    };

    std::printf("corpus: %zu documents, %.1f MB; indexed in %.0f ms\n", documents, static_cast<double>(bytes) / 1e6,
                millis(build));
    std::printf("100 searches (limit 20, %zu hits): p50 %.2f ms, p95 %.2f ms, max %.2f ms\n", total_hits,
                percentile(0.50), percentile(0.95), times.back());
    fs::remove_all(folder);
    return 0;
}
