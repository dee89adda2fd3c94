// qv_bench_conversation_search [RUNS] — times the message search with HOME in
// a temporary folder, over one project of 200 conversations of 500 messages
// (prompts, answers and remembered tool calls of about 40 words each, drawn
// from a vocabulary of 2000 words with a few common ones):
//   rare     a two-term query of two ordinary words (median and slowest of
//            RUNS searches, default 20, ms; and the hits the filter read)
//   common   a two-term query of two words found in most messages
// Target on the development machine: a two-term search under 150 ms.
// Prints one JSON line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "quorvane/server/conversations/message_search.hpp"
#include "quorvane/server/conversations/store.hpp"

namespace fs = std::filesystem;
using quorvane::server::ConversationInput;

namespace {

constexpr int kConversations = 200;
constexpr int kMessages = 500;
constexpr int kWords = 40;

template <typename Fn>
double time_ms(Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

template <typename R>
void check(const R& result, const char* step) {
    if (!result) {
        std::fprintf(stderr, "%s failed: %s\n", step, result.error().message.c_str());
        std::exit(1);
    }
}

// "w0" ... "w1999", skewed towards the low numbers; "the" and "code" in most texts.
std::string sentence(std::mt19937& random) {
    std::geometric_distribution<int> rank(0.004);
    std::string text = "the code";
    for (int i = 0; i < kWords; ++i) text += " w" + std::to_string(std::min(rank(random), 1999));
    return text;
}

ConversationInput conversation(int index, std::mt19937& random) {
    ConversationInput input;
    input.title = "conversation " + std::to_string(index);
    for (int i = 0; i < kMessages; ++i) {
        const std::string id = "c" + std::to_string(index) + "-m" + std::to_string(i);
        nlohmann::json message{{"id", id}, {"timestamp", 1'700'000'000'000 + index * kMessages + i}};
        switch (i % 3) {
            case 0: message.update({{"kind", "user_prompt"}, {"text", sentence(random)}}); break;
            case 1: message.update({{"kind", "assistant_turn"}, {"text", sentence(random)}}); break;
            default:
                message.update({{"kind", "tool_call"},
                                {"name", "carve_memory"},
                                {"input", {{"text", sentence(random)}}},
                                {"output", "ok"}});
        }
        input.messages.push_back(std::move(message));
    }
    return input;
}

struct Timing {
    double median = 0;
    double slowest = 0;
    std::size_t hits = 0;
};

Timing time_search(const fs::path& root, const std::string& query, int runs) {
    std::vector<double> times;
    Timing timing;
    for (int i = 0; i < runs; ++i) {
        times.push_back(time_ms([&] {
            auto hits = quorvane::server::search_messages(root, query, std::nullopt, 20, {});
            check(hits, "search");
            timing.hits = hits->size();
        }));
    }
    std::sort(times.begin(), times.end());
    timing.median = times[times.size() / 2];
    timing.slowest = times.back();
    return timing;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const fs::path home = fs::temp_directory_path() / ("qv-bench-search-" + std::to_string(::getpid()));
    fs::create_directories(home / "project");
    ::setenv("HOME", home.c_str(), 1);
    const fs::path root = home / "project";

    std::mt19937 random(7);
    const double fill = time_ms([&] {
        for (int c = 0; c < kConversations; ++c)
            check(quorvane::server::save_conversation(root, "c" + std::to_string(c), conversation(c, random)), "save");
    });

    const Timing rare = time_search(root, "w700 w900", runs);
    const Timing common = time_search(root, "The CODE", runs);
    nlohmann::json out{
        {"messages", kConversations * kMessages}, {"fill_ms", fill},           {"rare_median_ms", rare.median},
        {"rare_slowest_ms", rare.slowest},        {"rare_hits", rare.hits},    {"common_median_ms", common.median},
        {"common_slowest_ms", common.slowest},    {"common_hits", common.hits}};
    std::printf("%s\n", out.dump().c_str());
    fs::remove_all(home);
    return 0;
}
