/*
 * Runs the tool program against a fake HTTP service owned by the fixture, which answers from a
 * table of scripted replies keyed by method and target. A test signs in if it needs to, fills the
 * table, then calls a tool; the program learns the service's address from its environment, and its
 * requests are read back afterwards. The table is shared by the responder and the test, so both
 * take the same mutex. The second fixture adds a script file for doors in the workspace and reads
 * the call log written beside it.
 */
#pragma once
// quorvane_tool_run against a loopback stand-in of the remote service
// (QUORVANE_API_URL, a credentials file in the temporary HOME) and, for the
// door libraries, scripted doors (--doors FILE) whose calls are read back.
#include <quorvane/testing/fake_http_server.hpp>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

#include "tool_run_support.hpp"

namespace quorvane::tool_run_test {

using quorvane::testing::FakeHttpServer;
using quorvane::testing::FakeReply;
using quorvane::testing::RecordedRequest;

inline constexpr const char* kNoCredentials = "Internal error: no stored credentials \u2014 sign in first";

class MemoryToolRun : public ToolRun {
protected:
    MemoryToolRun() : service_(FakeHttpServer::start().value()) {
        // The key is the exact method, a space and the target with its query string. A request
        // without a route gets an empty 404, so a forgotten route shows up as a service error.
        service_->set_responder([this](const RecordedRequest& request) {
            std::lock_guard lock(mutex_);
            auto it = routes_.find(request.method + " " + request.target);
            if (it == routes_.end()) return FakeReply::text("", 404);
            FakeReply reply = it->second.front();
            // Replies are used up in order, but the last one stays: with replies A and B, three
            // requests get A, B and B.
            if (it->second.size() > 1) it->second.erase(it->second.begin());
            return reply;
        });
    }

    // The file name carries the port of this fixture's service, so the token is stored for that
    // address only.
    void sign_in() const {
        home_.write(".quorvane/USER/credentials.local-" + std::to_string(service_->port()) + ".json",
                    R"({"token":"tok-e2e"})");
    }
    // Replaces the earlier replies of the same line instead of adding to them. The list needs at
    // least one reply, because the responder takes its front.
    void route(const std::string& line, std::vector<FakeReply> replies) {
        std::lock_guard lock(mutex_);
        routes_[line] = std::move(replies);
    }
    void route_json(const std::string& line, const nlohmann::json& body, int status = 200) {
        route(line, {FakeReply::json(body.dump(), status)});
    }
    std::vector<std::string> seen_lines() const {
        std::vector<std::string> out;
        for (const auto& r : service_->requests()) out.push_back(r.method + " " + r.target);
        return out;
    }

    quorvane::base::SpawnOptions service_env(const std::string& base) const {
        quorvane::base::SpawnOptions spawn;
        spawn.env["QUORVANE_API_URL"] = base;
        spawn.env["QUORVANE_RUN_API_URL"] = std::nullopt;
        // Applied last, so a test can override even the two addresses set above.
        for (const auto& [name, value] : extra_env_) spawn.env[name] = value;
        return spawn;
    }
    // The program with the flags, then --tool NAME --args ARGS (or --list).
    Outcome call(std::vector<std::string> flags, const std::string& tool, const nlohmann::json& args = {}) const {
        return call_at(service_->url(), std::move(flags), tool, args);
    }
    Outcome call_at(const std::string& base, std::vector<std::string> flags, const std::string& tool,
                    const nlohmann::json& args) const {
        std::vector<std::string> argv = {"--root", root().string()};
        argv.insert(argv.end(), flags.begin(), flags.end());
        if (tool.empty()) {
            argv.push_back("--list");
        } else {
            // An argument left out arrives here as JSON null, which would dump as "null"; the
            // program is sent an empty object instead.
            argv.insert(argv.end(), {"--tool", tool, "--args", args.is_null() ? "{}" : args.dump()});
        }
        return run(argv, service_env(base));
    }
    // The exit code check does not stop the test, so an answer without the text yields a
    // placeholder that the caller's comparison then reports.
    static std::string text_of(const Outcome& out) {
        EXPECT_EQ(out.exit_code, 0) << out.answer.dump() << out.stderr_text;
        return out.answer.value("data", nlohmann::json::object()).value("text", std::string("<no text>"));
    }
    static std::string error_of(const Outcome& out) {
        EXPECT_EQ(out.exit_code, 1) << out.answer.dump() << out.stderr_text;
        return out.answer.value("error", std::string("<no error>"));
    }

    static nlohmann::json door_of_five() {
        nlohmann::json pins = nlohmann::json::array();
        for (int i = 1; i <= 5; ++i) {
            pins.push_back({{"id", "p" + std::to_string(i)}, {"line", "Rule " + std::to_string(i)}});
        }
        return {{"pins", pins}};
    }

    // The workspace is the service's project `id` (looked up by its path).
    void register_project(const std::string& id) {
        // Routes match byte for byte, so the path must be encoded just as the program sends it:
        // "/tmp/a" becomes "%2Ftmp%2Fa".
        route_json("GET /api/v1/projects/lookup?workspace_path=" + percent_encoded(root().string()), {{"id", id}});
    }
    // A query value as the tools send it: ASCII letters, digits and "-._~"
    // stay, every other byte is "%" and two upper-case hex digits.
    static std::string percent_encoded(std::string_view text) {
        std::string encoded;
        // Unsigned, because std::isalnum is undefined for negative values and a signed byte above
        // 127 would print as more than two digits.
        for (const unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
                encoded.push_back(static_cast<char>(c));
            } else {
                // Room for "%", two digits and the terminating null.
                char hex[4];
                std::snprintf(hex, sizeof hex, "%%%02X", c);
                encoded += hex;
            }
        }
        return encoded;
    }
    // The requests of one method and target, in order.
    std::vector<RecordedRequest> seen(const std::string& line) const {
        std::vector<RecordedRequest> out;
        for (const auto& r : service_->requests()) {
            if (r.method + " " + r.target == line) out.push_back(r);
        }
        return out;
    }

    std::map<std::string, std::string> extra_env_;  // e.g. TZ
    std::unique_ptr<FakeHttpServer> service_;
    std::mutex mutex_;
    // Keyed by "METHOD target"; guarded by mutex_.
    std::map<std::string, std::vector<FakeReply>> routes_;
};

class DoorsToolRun : public MemoryToolRun {
protected:
    stdfs::path doors_file(const nlohmann::json& script) const {
        workspace_.write(".doors.json", script.dump());
        return root() / ".doors.json";
    }
    // One JSON value per line, in the order logged. Without a log file the result is empty, so
    // check that before taking back().
    std::vector<nlohmann::json> calls() const {
        std::vector<nlohmann::json> out;
        std::ifstream in(root() / ".doors.json.calls");
        for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    static nlohmann::json message(const std::string& id, std::size_t text_bytes) {
        return {{"conversation_id", "c1"}, {"message_id", id},  {"conversation_title", "T"},
                {"role", "assistant"},     {"timestamp_ms", 0}, {"content", std::string(text_bytes, 'x')}};
    }
};

}  // namespace quorvane::tool_run_test
