#pragma once
// What the image generation end-to-end tests share: a fake vendor on
// loopback, provider connections written into the private HOME, the server
// started with the vendor hosts, and waiting for a render job to end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "fake_vendors.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/testing/fake_http_server.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {

class ImageE2E : public ::testing::Test {
protected:
    using Json = nlohmann::json;

    std::filesystem::path user(const std::string& name) const { return world.data() / "USER" / name; }
    void write_user(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(user(name).parent_path());
        std::ofstream(user(name), std::ios::trunc) << text;
    }
    // Adds a provider connection to providers.json.
    void connect(const std::string& kind, const std::string& key) const {
        Json list = Json::array();
        if (std::filesystem::exists(user("providers.json")))
            list = Json::parse(base::read_file(user("providers.json")).value());
        list.push_back({{"kind", kind}, {"api_key", key}, {"base_url", ""}, {"connected_at", 1}});
        write_user("providers.json", list.dump(2));
    }
    // Starts the server with these extra environment variables.
    std::unique_ptr<Server> start_server(std::map<std::string, std::optional<std::string>> vars = {}) const {
        auto env = world.env();
        for (auto& [name, value] : vars) env[name] = value;
        return std::make_unique<Server>(world.home(), env);
    }
    void start(std::map<std::string, std::optional<std::string>> vars = {}) { server = start_server(std::move(vars)); }
    net::ClientResponse post(const std::string& path, const Json& body) const {
        return server->send(
            {.method = "POST", .path = path, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()});
    }
    // Polls the job until it is no longer running.
    Json finished_job(const std::string& id) const {
        Json job;
        EXPECT_TRUE(quorvane::testing::wait_until(
            [&] {
                job = Json::parse(server->send({.path = "/api/images/jobs/" + id}).body);
                return job["status"] != "running";
            },
            std::chrono::seconds(60)));
        return job;
    }
    // Starts a render and waits for its job to end.
    Json render(const Json& body) const {
        auto accepted = post("/api/images/generate", body);
        EXPECT_EQ(accepted.status, 202) << accepted.body;
        if (accepted.status != 202) return Json::object();
        return finished_job(Json::parse(accepted.body)["id"]);
    }

    World world;
    std::unique_ptr<Server> server;
};

}  // namespace quorvane::server::e2e
