#pragma once
// A loopback stand-in for the remote memory service, shared by the memory
// tests of one process (the service base is fixed once per process): routes
// "METHOD target" -> reply, everything else 404 without a body. Each test
// writes its own credentials file into its temporary HOME.
#include "tool_test_support.hpp"

#include <quorvane/core/services/remote_service.hpp>
#include <quorvane/testing/fake_http_server.hpp>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace quorvane::agent_tools::test_support {

using quorvane::testing::FakeReply;
using quorvane::testing::RecordedRequest;

class MemoryService : public Workspace {
protected:
    static quorvane::testing::FakeHttpServer& service() {
        static const auto server = [] {
            auto started = quorvane::testing::FakeHttpServer::start();
            if (!started) std::abort();
            ::unsetenv("QUORVANE_RUN_API_URL");
            ::setenv("QUORVANE_API_URL", (*started)->url().c_str(), 1);
            return std::shared_ptr<quorvane::testing::FakeHttpServer>(std::move(*started));
        }();
        return *server;
    }

    MemoryService() {
        auto& fake = service();
        if (core::api_base_url() != fake.url()) {
            ADD_FAILURE() << "the remote service base was fixed before the fake started: " << core::api_base_url();
        }
        seen_before_ = fake.requests().size();
        fake.set_responder([this](const RecordedRequest& request) {
            std::lock_guard lock(mutex_);
            auto it = routes_.find(request.method + " " + request.target);
            if (it == routes_.end()) return FakeReply::text("", 404);
            auto& replies = it->second;
            FakeReply reply = replies.front();
            if (replies.size() > 1) replies.erase(replies.begin());
            return reply;
        });
    }
    ~MemoryService() override {
        service().set_responder([](const RecordedRequest&) { return FakeReply::text("", 404); });
    }

    void sign_in(const std::string& token = "tok-1") const {
        home_.write(".quorvane/USER/" + core::credentials_file_name(core::api_base_url()),
                    nlohmann::json{{"token", token}}.dump());
    }
    // Answers "METHOD target" with these replies in turn, the last repeating.
    void route(const std::string& method_and_target, std::vector<FakeReply> replies) {
        std::lock_guard lock(mutex_);
        routes_[method_and_target] = std::move(replies);
    }
    void route_json(const std::string& method_and_target, const nlohmann::json& body, int status = 200) {
        route(method_and_target, {FakeReply::json(body.dump(), status)});
    }
    // The requests this test caused.
    std::vector<RecordedRequest> seen() const {
        auto all = service().requests();
        return {all.begin() + static_cast<std::ptrdiff_t>(seen_before_), all.end()};
    }
    std::vector<std::string> seen_lines() const {
        std::vector<std::string> out;
        for (const auto& r : seen()) out.push_back(r.method + " " + r.target);
        return out;
    }
    static std::string url(const std::string& path) { return service().url(path); }

private:
    std::mutex mutex_;
    std::map<std::string, std::vector<FakeReply>> routes_;
    std::size_t seen_before_ = 0;
};

}  // namespace quorvane::agent_tools::test_support
