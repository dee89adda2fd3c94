// Bodies the real server cannot decode: each answer is plain text, 400 for a
// text that is not JSON and 422 for JSON that does not fit the record, and
// names the failing value's path and where in the text it was noticed.
#include <gtest/gtest.h>

#include <string>

#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

constexpr std::string_view kSyntax = "Failed to parse the request body as JSON: ";
constexpr std::string_view kData = "Failed to deserialize the JSON body into the target type: ";

struct DecodeCase {
    std::string name;
    std::string path;
    std::string body;
    int status;
    std::string answer;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

std::string syntax(std::string sentence) { return std::string(kSyntax) + sentence; }
std::string data(std::string sentence) { return std::string(kData) + sentence; }

class DecodeAnswers : public ::testing::TestWithParam<DecodeCase> {
protected:
    static void SetUpTestSuite() {
        world_ = new World();
        server_ = new Server(*world_);
    }
    static void TearDownTestSuite() {
        delete server_;
        delete world_;
    }
    static World* world_;
    static Server* server_;
};

World* DecodeAnswers::world_ = nullptr;
Server* DecodeAnswers::server_ = nullptr;

TEST_P(DecodeAnswers, ArePlainTextWithTheSentenceAndItsPlace) {
    const DecodeCase& c = GetParam();
    auto reply = server_->send({.method = "POST",
                                .path = c.path,
                                .headers = {{"Content-Type", "application/json"}},
                                .body = c.body});
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.body, c.answer);
    EXPECT_EQ(reply.headers.get("Content-Type").value_or(""), "text/plain; charset=utf-8");
    // The server goes on serving.
    EXPECT_EQ(server_->send({.path = "/api/preferences"}).status, 200);
}

const std::string kOpen = "/api/projects/open";

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeAnswers,
    ::testing::Values(
        DecodeCase{"empty", kOpen, "", 400, syntax("EOF while parsing a value at line 1 column 0")},
        DecodeCase{"missing", kOpen, "{}", 422, data("missing field `path` at line 1 column 2")},
        DecodeCase{"repeated", kOpen, R"({"path":"/a","path":"/b"})", 422,
                   data("duplicate field `path` at line 1 column 19")},
        DecodeCase{"letter_after", kOpen, R"({"path":"/a"} x)", 400, syntax("trailing characters at line 1 column 15")},
        DecodeCase{"short_array", kOpen, R"(["/a"])", 422,
                   data("invalid length 1, expected struct OpenRequest with 4 elements at line 1 column 6")},
        DecodeCase{"array_to_the_defaulted", kOpen, R"(["/a","/b"])", 422,
                   data("invalid length 3, expected struct OpenRequest with 4 elements at line 1 column 11")},
        DecodeCase{"too_deep", kOpen, std::string(128, '[') + std::string(128, ']'), 400,
                   syntax("recursion limit exceeded at line 1 column 128")},
        DecodeCase{"deep_but_read", kOpen, std::string(127, '[') + std::string(127, ']'), 422,
                   data("[0]: invalid type: sequence, expected a string at line 1 column 1")},
        DecodeCase{"port_too_wide", "/api/live-server/stop", R"({"port":65536})", 422,
                   data("port: invalid value: integer `65536`, expected u16 at line 1 column 13")},
        DecodeCase{"array_too_long", "/api/live-server/start", R"(["/a","/b"])", 400,
                   syntax("trailing characters at line 1 column 7")},
        DecodeCase{"null_for_a_defaulted_flag", "/api/diagnostics/studio-error", R"({"message":"m","error":null})", 422,
                   data("error: invalid type: null, expected a boolean at line 1 column 27")},
        DecodeCase{"element_of_a_list", "/api/files/delete-batch", R"({"paths":["a",5]})", 422,
                   data("paths[1]: invalid type: integer `5`, expected a string at line 1 column 15")},
        DecodeCase{"trailing_comma", "/api/channels", R"({"id":"c",})", 400,
                   syntax("trailing comma at line 1 column 11")}),
    [](const auto& info) { return info.param.name; });

TEST(DecodeAnswersE2e, ABodyThatIsNotJsonByItsTypeIsRefusedBeforeItIsRead) {
    World world;
    Server server(world);
    auto reply = server.send(
        {.method = "POST", .path = kOpen, .headers = {{"Content-Type", "text/plain"}}, .body = ""});
    EXPECT_EQ(reply.status, 415);
    EXPECT_EQ(reply.body, "Expected request with `Content-Type: application/json`");
}

}  // namespace
}  // namespace quorvane::server::e2e
