/*
 * Checks how a fault in a request handler becomes a log line for the maintainer and a fixed
 * sentence for the client. The text helpers come first: the short form of a source location and
 * the message taken from any thrown value. The catcher is then run around handlers that fail, with
 * the log captured, to see that the detail reaches the log and stays out of the reply. Thread
 * names are tested on their own because the log line carries one.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <pthread.h>
#include <string>
#include <thread>

#include "quorvane/server/common/api_error.hpp"
#include "quorvane/server/common/panics.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

TEST(Panics, LocationNamesTheFolderBeforeSrc) {
    // The folder in brackets is the one before the last `src`, so `/a/src/b/src/c.cpp` gives `b`.
    // It is left out when there is no `src` or nothing stands before it. Backslashes separate
    // folders too.
    const std::tuple<const char*, unsigned, const char*> cases[] = {
        {"/work/main/libs/server/src/routes/x.cpp", 12, "x.cpp:12 (server)"},
        {"C:\\code\\crate\\src\\lib.rs", 3, "lib.rs:3 (crate)"},
        {"src/main.cpp", 7, "main.cpp:7"},
        {"/src/main.cpp", 7, "main.cpp:7"},
        {"/a/b/main.cpp", 9, "main.cpp:9"},
        {"main.cpp", 1, "main.cpp:1"},
        {"/a/src/b/src/c.cpp", 2, "c.cpp:2 (b)"},
    };
    for (const auto& [file, line, expected] : cases) EXPECT_EQ(panic_location_text(file, line), expected) << file;
}

TEST(Panics, MessageTextOfEachKindOfThrownValue) {
    // Throws and catches on the spot to get an `exception_ptr`, the form in which the message
    // reader takes a value of any type.
    auto payload_of = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            return std::current_exception();
        }
        return std::exception_ptr{};
    };
    EXPECT_EQ(panic_message_text(payload_of([] { throw std::runtime_error("boom"); })), "boom");
    EXPECT_EQ(panic_message_text(payload_of([] { throw std::string("owned"); })), "owned");
    EXPECT_EQ(panic_message_text(payload_of([] { throw "static"; })), "static");
    EXPECT_EQ(panic_message_text(payload_of([] { throw 42; })), "(a panic that carried no message)");
}

TEST(Panics, TheCatcherAnswersTheSentenceAndLogsTheFault) {
    // Has to exist before the catcher runs, or the line would be logged uncaptured.
    testing::LogCapture logs;
    net::Request request;
    request.method = "GET";
    net::Response r = panic_catcher_layer(
        request, [](net::Request&) -> net::Response { panic("index out of range: the secret-free detail"); });
    EXPECT_EQ(r.status, 500);
    auto body = nlohmann::json::parse(r.body);
    EXPECT_EQ(body.at("error"), kPanicSentence);
    EXPECT_EQ(r.body.find("index out of range"), std::string::npos);

    // The match ends before the line number, so the test can move within the file.
    auto lines = logs.matching("ERROR quorvane_server::panics: panic at panics_test.cpp:");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" on thread "), std::string::npos);
    EXPECT_NE(lines[0].find(": index out of range: the secret-free detail"), std::string::npos);
}

TEST(Panics, APlainExceptionIsCaughtToo) {
    testing::LogCapture logs;
    net::Request request;
    net::Response r =
        panic_catcher_layer(request, [](net::Request&) -> net::Response { throw std::out_of_range("vector"); });
    EXPECT_EQ(r.status, 500);
    // An exception that was not raised through `panic` brings no source location with it, so the
    // log says so.
    EXPECT_EQ(logs.count("panic at (unknown location) on thread "), 1u);
}

}  // namespace
}  // namespace quorvane::server

namespace quorvane::server {
namespace {

TEST(Panics, ThreadNamesSayMainUnnamedOrTheGivenName) {
    EXPECT_EQ(current_thread_name(), "main");
    std::string unnamed, named;
    // Joining before the comparison matters: it orders the thread's write to the string before the
    // read below.
    std::thread([&] { unnamed = current_thread_name(); }).join();
    std::thread([&] {
        // Linux limits a thread name to 15 characters; a longer one makes this call fail and
        // leaves the name unset.
        pthread_setname_np(pthread_self(), "file-watcher");
        named = current_thread_name();
    }).join();
    EXPECT_EQ(unnamed, "(unnamed)");
    EXPECT_EQ(named, "file-watcher");
}

}  // namespace
}  // namespace quorvane::server
