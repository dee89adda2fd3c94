// 1,000 task documents of about 2 KiB each (an agent payload with a prompt,
// triggers of every kind, a proposal, a change request with an edit, a
// remote fire), read from compact text and written back. Target: under 30 ms
// per pass for reading and writing all of them.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/tasks/record_reader.hpp"

namespace {

using OJson = nlohmann::ordered_json;
namespace tasks = quorvane::tasks;

constexpr int kDocuments = 1000;

// Every id, name and slug is built from i, so no two texts are alike, while the memory agent
// repeats every seven documents. The task trigger names the next document; the last one, task-999,
// names task-1000, which is not among those built.
std::string document(int i) {
    const std::string id = "task-" + std::to_string(i);
    // The ordered type keeps keys in the order written here, also in the text. In nested braces, a
    // list whose elements are all pairs starting with a string becomes an object; other lists,
    // such as the tool names and the triggers, become arrays. The empty `issues` array is spelled
    // out because empty braces would not give one.
    OJson doc{
        {"schema_version", 1},
        {"id", id},
        {"name", "Nightly report " + std::to_string(i)},
        {"kind", "agent"},
        {"payload",
         {{"prompt", std::string(700, 'p') + " summarise the day's commits and open issues " + std::to_string(i)},
          {"model", "anthropic/claude-sonnet"},
          {"permission", "acceptEdits"},
          {"max_turns", 40},
          {"tools", {"read_file", "code_search", "git_read", "channel_post"}},
          {"memory_agent", "agent-" + std::to_string(i % 7)}}},
        {"execution",
         {{"device", "device-a1b2c3"},
          {"workdir", "/home/user/projects/app"},
          {"env", {{"LANG", "C.UTF-8"}, {"REPORT_DIR", "/tmp/reports"}}},
          {"timeout_secs", 1800},
          {"overlap", "skip"}}},
        {"scope", {{"project", "/home/user/projects/app"}, {"requires_project_loaded", true}}},
        {"triggers",
         {{{"type", "cron"}, {"expr", "0 3 * * 1-5"}, {"tz", "utc"}},
          {{"type", "event"}, {"topic", "git.push"}},
          {{"type", "webhook"}, {"slug", "report-" + std::to_string(i)}},
          {{"type", "task"}, {"task", "task-" + std::to_string(i + 1)}, {"on", "end"}}}},
        {"enabled", true},
        {"origin", {{"created_by", "studio"}, {"created_at", "2024-01-15T12:00:00.123Z"}}},
        {"proposal",
         {{"by", "planner"},
          {"conversation_id", "conv-" + std::to_string(i)},
          {"reason", "a daily digest helps"},
          {"proposed_at", "2024-01-15T12:00:00+02:00"},
          {"memory", true}}},
        {"change_request",
         {{"id", "cr-" + std::to_string(i)},
          {"by", "planner"},
          {"proposed_at", "2024-01-16T08:30:00Z"},
          {"change",
           {{"action", "edit"},
            {"patch", {{"name", "Morning report"}, {"payload", {{"max_turns", 20}}}, {"timeout_secs", 900}}}}},
          {"status", "pending"}}},
        {"result", {{"mode", "data"}, {"shape", {{"summary", ""}, {"commits", 0}, {"issues", OJson::array()}}}}},
        {"remote_fire",
         {{"id", "rf-" + std::to_string(i)},
          {"by", "laptop"},
          {"requested_at", "2024-01-15T12:00:00.000001Z"},
          {"status", "started"},
          {"run_id", "run-1705320000000-" + std::to_string(i)},
          {"answered_at", "2024-01-15T12:00:01Z"},
          {"cause", {{"type", "manual"}, {"initiator", "me"}}}}},
        {"channel", {{"shared", "reports"}}},
    };
    // dump() without an indent writes compact text, with no line breaks or padding.
    return doc.dump();
}

}  // namespace

int main() {
    std::vector<std::string> texts;
    std::size_t bytes = 0;
    for (int i = 0; i < kDocuments; ++i) {
        // All texts are made before the first pass, so building them is never part of a measured
        // time.
        texts.push_back(document(i));
        bytes += texts.back().size();
    }
    std::printf("documents: %d, %.2f KiB each on average\n", kDocuments,
                static_cast<double>(bytes) / kDocuments / 1024);
    // Each pass is timed and printed on its own, with no mean or best taken, so the first pass can
    // be compared with the later ones.
    for (int pass = 0; pass < 5; ++pass) {
        std::vector<tasks::TaskDocument> docs;
        // Reserved before the clock starts, so growing the vector is not counted as reading.
        docs.reserve(texts.size());
        const auto start = std::chrono::steady_clock::now();
        for (const auto& text : texts) {
            // Each document must be accepted: the first refusal prints its message and ends the
            // program with 1. A field added to document() that the reader rejects therefore shows
            // up here, before any timing is printed.
            auto doc = tasks::read_json<tasks::TaskDocument>(text);
            if (!doc) {
                std::fprintf(stderr, "refused: %s\n", doc.error().message.c_str());
                return 1;
            }
            // Moved out of the result, so the read time holds no second copy of the document.
            docs.push_back(std::move(*doc));
        }
        const auto read = std::chrono::steady_clock::now();
        std::size_t written = 0;
        // The sizes are summed and printed so that the written texts have a use. Each text is
        // dropped at once, and freeing it counts as write time.
        for (const auto& doc : docs) written += tasks::write_json(doc).size();
        const auto end = std::chrono::steady_clock::now();
        // Takes a duration of any unit, so the clock's own type need not be named.
        const auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
        // Covers reading and writing together: 18 ms and 9 ms make 27 and pass, while exactly 30
        // already prints the note. The note does not change the exit code. The documents are freed
        // after `end`, at the close of the pass, outside the time.
        const double total = ms(end - start);
        std::printf("pass %d: %6.1f ms (read %5.1f, write %5.1f; %zu bytes written)%s\n", pass, total, ms(read - start),
                    ms(end - read), written, total < 30 ? "" : "  over the 30 ms target");
    }
    return 0;
}
