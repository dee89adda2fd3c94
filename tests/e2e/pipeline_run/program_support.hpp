/*
 * Runs a program against a scripted chat endpoint and gives back what each side saw. A
 * FakeProvider writes its replies to a file, starts the endpoint and reads the port from its first
 * output line, so it has to exist before a plan can name its URL. run_program then waits for the
 * program to end and cuts its output into lines, from which ProgramRun picks the JSON objects.
 * What the endpoint received is read from its record file, anew at each call.
 */
#pragma once
// What the pipeline and flow programs' end-to-end tests share: the scripted
// chat endpoint (fake_provider.py on a loopback port it chose) and a program
// run split into JSON lines.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/child_process.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace qv_e2e {

using nlohmann::json;

// Empty lines are kept, but a final line break adds none: "a\n\nb\n" gives "a", "" and "b". A last
// line without a break is still taken.
inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

struct ProgramRun {
    int code = -1;
    std::vector<std::string> lines;  // standard output
    std::string err;

    // Lines that are JSON objects, in order.
    std::vector<json> json_lines() const {
        std::vector<json> out;
        for (const auto& line : lines) {
            // With exceptions off, a line that is not JSON gives a discarded value, which is no
            // object, so narration is skipped instead of throwing.
            auto value = json::parse(line, nullptr, false);
            if (value.is_object()) out.push_back(std::move(value));
        }
        return out;
    }
    // Gives null when no line qualifies; comparing a field of it then fails without a crash.
    json last() const {
        auto all = json_lines();
        return all.empty() ? json() : all.back();
    }
};

inline ProgramRun run_program(const std::vector<std::string>& argv,
                              const std::map<std::string, std::optional<std::string>>& env = {}) {
    quorvane::base::CommandOptions options;
    options.timeout = std::chrono::seconds(120);
    options.spawn.env = env;
    auto result = quorvane::base::run_command(argv, options);
    EXPECT_TRUE(result) << result.error().message;
    // The empty run keeps code -1, so a later check of the exit code fails too.
    if (!result) return {};
    EXPECT_FALSE(result->timed_out);
    return ProgramRun{result->status.code.value_or(-1), split_lines(result->stdout_text), result->stderr_text};
}

// The scripted endpoint: each request takes the first unused reply whose
// "match" occurs in its body (see fake_provider.py).
class FakeProvider {
public:
    explicit FakeProvider(json replies) {
        dir_.write("script.json", json{{"replies", std::move(replies)}}.dump());
        auto child = quorvane::base::ChildProcess::spawn(
            {"python3", QV_FAKE_PROVIDER, (dir_ / "script.json").string(), (dir_ / "record.jsonl").string()});
        if (!child) {
            ADD_FAILURE() << child.error().message;
            // A constructor cannot return an error, so the test is marked as failed and port_
            // stays empty.
            return;
        }
        child_.emplace(std::move(*child));
        quorvane::base::LineReader reader(std::move(child_->stdout_pipe()));
        // Waits for the port, without which base_url would be incomplete.
        auto line = reader.next_line(std::chrono::seconds(30));
        if (!line || !*line) {
            ADD_FAILURE() << "the fake provider did not start";
            return;
        }
        port_ = **line;
    }

    std::string base_url() const { return "http://127.0.0.1:" + port_ + "/v1"; }

    // The request bodies received, in order of arrival.
    std::vector<json> requests() const {
        std::vector<json> out;
        // No record file counts as no requests.
        if (!std::filesystem::exists(dir_ / "record.jsonl")) return out;
        for (const auto& line : split_lines(quorvane::testing::read_file(dir_ / "record.jsonl")))
            if (!line.empty()) out.push_back(json::parse(line)["body"]);
        return out;
    }

    // The Authorization header of each request, in order of arrival ("" when none).
    std::vector<std::string> authorizations() const {
        std::vector<std::string> out;
        if (!std::filesystem::exists(dir_ / "record.jsonl")) return out;
        for (const auto& line : split_lines(quorvane::testing::read_file(dir_ / "record.jsonl"))) {
            if (line.empty()) continue;
            const json value = json::parse(line)["authorization"];
            out.push_back(value.is_string() ? value.get<std::string>() : std::string());
        }
        return out;
    }

private:
    quorvane::testing::TempDir dir_;
    // Optional because the start can fail. Being declared after dir_, it is destroyed first, while
    // the folder still exists.
    std::optional<quorvane::base::ChildProcess> child_;
    std::string port_;
};

inline json text_reply(std::vector<std::string> pieces, std::string match = "") {
    json reply{{"pieces", std::move(pieces)}};
    // Without the key the reply is not tied to any request text.
    if (!match.empty()) reply["match"] = std::move(match);
    return reply;
}

inline json tool_reply(json calls, std::string match = "") {
    json reply{{"tool_calls", std::move(calls)}};
    if (!match.empty()) reply["match"] = std::move(match);
    return reply;
}

}  // namespace qv_e2e
