// Load: 50 pages follow /api/events while 1,000 preference writes happen and
// one more page never reads its stream. Every reading page hears the last
// write, the writes never wait for the pages, and the stalled page holds up
// nobody. Bounded: it ends by itself within its deadlines.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "event_reader.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kReaders = 50;
constexpr int kWriters = 4;
constexpr int kWrites = 1000;

std::string mint_ticket(const Server& server) {
    auto minted = server.send({.method = "POST", .path = "/api/local-ticket"});
    return nlohmann::json::parse(minted.body).at("ticket");
}

// A page that opens the stream and then never reads: a tiny receive buffer
// fills at once, so the server's writes to it back up.
class StalledPage {
public:
    StalledPage(std::uint16_t port, const std::string& ticket) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int small = 1024;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        std::string request = "GET /api/events?ticket=" + ticket + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        connected_ =
            connected_ && ::send(fd_, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size());
    }
    ~StalledPage() { ::close(fd_); }
    bool connected() const { return connected_; }

private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST(ServerEventLoad, FiftyPagesFollowAThousandWritesAndAStalledPageHoldsUpNobody) {
    World world;
    Server server(world);
    ASSERT_NE(server.port(), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

    StalledPage stalled(server.port(), mint_ticket(server));
    ASSERT_TRUE(stalled.connected());
    std::vector<std::unique_ptr<EventReader>> pages;
    for (int i = 0; i < kReaders; ++i)
        pages.push_back(std::make_unique<EventReader>(base + "/api/events?ticket=" + mint_ticket(server)));

    // Every page has subscribed once it hears a warm-up write.
    const std::string warm = "\"key\":\"load.warm\"";
    for (int attempt = 0; attempt < 100; ++attempt) {
        server.send({.method = "PUT",
                     .path = "/api/preferences/load.warm",
                     .headers = {{"Content-Type", "application/json"}},
                     .body = std::to_string(attempt)});
        bool all = true;
        for (auto& page : pages)
            all = all && page->wait_for([&](const std::string& b) { return b.find(warm) != std::string::npos; }, 0ms);
        if (all) break;
        std::this_thread::sleep_for(100ms);
    }
    for (auto& page : pages) ASSERT_NE(page->bytes().find(warm), std::string::npos) << "a page never subscribed";

    // 1,000 writes from four writers; each value is about 2 KB so the stalled
    // page's stream backs up well past the socket buffers.
    const std::string padding(2000, 'p');
    std::atomic<int> failed{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            net::HttpClient client;
            for (int i = w; i < kWrites; i += kWriters) {
                auto put = server.send({.method = "PUT",
                                        .path = "/api/preferences/load.k" + std::to_string(i % 20),
                                        .headers = {{"Content-Type", "application/json"}},
                                        .body = "\"" + std::to_string(i) + padding + "\""},
                                       &client);
                if (put.status != 200) ++failed;
            }
        });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(failed.load(), 0);

    const std::string last = "\"key\":\"load.done\"";
    auto done = server.send({.method = "PUT",
                             .path = "/api/preferences/load.done",
                             .headers = {{"Content-Type", "application/json"}},
                             .body = "true"});
    ASSERT_EQ(done.status, 200);

    std::size_t fewest = kWrites;
    for (auto& page : pages) {
        EXPECT_TRUE(page->wait_for([&](const std::string& b) { return b.find(last) != std::string::npos; }, 60s))
            << "a page never heard the last write";
        std::size_t heard = count_of(page->bytes(), "\"key\":\"load.k");
        fewest = std::min(fewest, heard);
        // A page more than 256 events behind may lose the oldest, never the newest.
        EXPECT_GE(heard, 256u);
    }
    std::cout << "fewest writes heard by one page: " << fewest << " of " << kWrites << "\n";

    // The server still answers at once with the stalled page open.
    EXPECT_EQ(server.send({.method = "POST", .path = "/api/system-jobs/ping"}).status, 200);
}

}  // namespace
}  // namespace quorvane::server::e2e
