// Endpoint scripts take turns: many requests to a script that allocates all
// it may keep the server's memory to a few runtimes' worth, and every one of
// them is answered.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "quorvane/net/client.hpp"
#include "shop_project.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;

TEST(EndpointBoundsE2e, FortyAllocatingRunsAtOnceStayWithinAFewRuntimesAndAllAnswer) {
    ShopProject shop;
    fs::create_directories(shop.root / "api" / "routes");
    // Grows until the runtime's memory limit stops it.
    std::ofstream(shop.root / "api" / "routes" / "hog.js") << R"(export function GET() {
  const kept = [];
  for (let i = 0; i < 100000; i++) kept.push(new Array(65536).fill(i));
  return kept.length;
}
)";
    World world;
    Server server(world);
    shop.open_in(server);
    const std::string base = "http://127.0.0.1:" + std::to_string(kShopApiPort);
    net::ClientOptions options;
    options.timeouts = net::Timeouts{std::chrono::seconds(10), std::chrono::seconds(120), {}};
    const net::HttpClient client(options);
    auto info = [&] {
        auto answer = client.send(net::ClientRequest::get(base + "/"));
        return answer ? std::to_string(answer->status) : answer.error().message;
    };
    ASSERT_EQ(info(), "200");

    const long before = server.status_number("VmRSS");
    std::vector<std::future<std::string>> runs;
    for (int i = 0; i < 40; ++i) {
        runs.push_back(std::async(std::launch::async, [&] {
            auto answer = client.send(net::ClientRequest::get(base + "/hog"));
            return answer ? std::to_string(answer->status) : answer.error().message;
        }));
    }
    for (auto& run : runs) {
        const std::string status = run.get();
        EXPECT_TRUE(status == "500" || status == "503") << status;
    }
    const long peak = server.status_number("VmHWM");
    const long allowed = before + 8 * 64 * 1024 + 100 * 1024;
    EXPECT_LT(peak, allowed) << "peak " << peak / 1024 << " MiB, resident before " << before / 1024 << " MiB";
    EXPECT_EQ(info(), "200") << "the service lives on";
}

}  // namespace
}  // namespace quorvane::server::e2e
