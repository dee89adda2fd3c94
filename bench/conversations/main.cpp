// qv_bench_conversations [SAVES] — times the conversation store with HOME in
// a temporary folder:
//   save     saving one 500-message conversation SAVES times (default 200),
//            one message edited each time (median and slowest, ms)
//   open     opening and closing conversations.db, the cost every
//            operation pays before its own work (median of 50, ms)
//   list     listing a project of 300 conversations of 40 messages each
//            (median of 20 listings, ms)
// Targets on the development machine: save under 20 ms, listing under 50 ms.
// Prints one JSON line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/server/conversations/store.hpp"

namespace fs = std::filesystem;
using quorvane::server::ConversationInput;

namespace {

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

// A conversation of `count` messages: prompts, answers and tool calls.
ConversationInput conversation(const std::string& prefix, int count, int edit) {
    ConversationInput input;
    input.title = "benchmark " + prefix;
    input.model_selection = nlohmann::json{{"provider", "claude_code"}, {"model", "sonnet"}};
    for (int i = 0; i < count; ++i) {
        static constexpr const char* kKinds[] = {"user_prompt", "assistant_turn", "tool_call"};
        nlohmann::json message{{"id", prefix + "-m" + std::to_string(i)},
                               {"kind", kKinds[i % 3]},
                               {"timestamp", 1'700'000'000'000 + i},
                               {"text", "message " + std::to_string(i) + " " + std::string(300, 'x')}};
        if (i % 3 == 2) message["toolId"] = "tool-" + std::to_string(i);
        if (i == edit) message["text"] = "edited in save " + std::to_string(edit);
        input.messages.push_back(std::move(message));
    }
    return input;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int saves = argc > 1 ? std::atoi(argv[1]) : 200;
    char pattern[] = "/tmp/qv_bench_conversations_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) return 1;
    const fs::path base = made;
    setenv("HOME", (base / "home").c_str(), 1);
    const fs::path root = base / "project";
    const fs::path listed = base / "listed";

    check(quorvane::server::save_conversation(root, "big", conversation("big", 500, -1)), "first save");
    const auto paths = quorvane::server::conversations_db_path(root);
    check(paths, "paths");
    std::vector<double> open_times;
    for (int i = 0; i < 50; ++i) {
        open_times.push_back(time_ms([&] { check(quorvane::server::open_conversations_db(*paths), "open"); }));
    }
    std::vector<double> save_times;
    for (int i = 0; i < saves; ++i) {
        auto input = conversation("big", 500, i % 500);
        save_times.push_back(
            time_ms([&] { check(quorvane::server::save_conversation(root, "big", std::move(input)), "save"); }));
    }

    for (int i = 0; i < 300; ++i) {
        const std::string id = "c" + std::to_string(i);
        check(quorvane::server::save_conversation(listed, id, conversation(id, 40, -1)), "fill");
    }
    std::vector<double> list_times;
    std::size_t listed_count = 0;
    for (int i = 0; i < 20; ++i) {
        list_times.push_back(time_ms([&] {
            auto list = quorvane::server::list_conversations(listed);
            check(list, "list");
            listed_count = list->size();
        }));
    }

    nlohmann::json report{{"open_median_ms", median(open_times)},
                          {"saves", saves},
                          {"save_median_ms", median(save_times)},
                          {"save_max_ms", *std::max_element(save_times.begin(), save_times.end())},
                          {"listed", listed_count},
                          {"list_median_ms", median(list_times)}};
    std::printf("%s\n", report.dump().c_str());
    fs::remove_all(base);
    return 0;
}
