// Matching request paths to scripts under api/routes, the catalogue, and
// the endpoint log's limit.
#include <gtest/gtest.h>

#include "quorvane/api/code.hpp"
#include "quorvane/api/endpoints.hpp"
#include "quorvane/testing/temp_dir.hpp"

namespace {

using namespace quorvane::api;

// Each path isolates one rule: "/hello" could be hello.js or hello/index.js, and the file wins.
// Extra slashes at either end are ignored, so "//users/" finds users/index.js, while an empty
// segment in the middle, as in "/users//42", matches nothing. "/data/x" stays unmatched although
// data/x.js exists.
TEST(EndpointFolder, PathsMatchFilesBeforeFoldersAndNamesBeforeParameters) {
    quorvane::testing::TempDir dir;
    for (const char* file : {"api/routes/users/[id].js", "api/routes/users/index.js", "api/routes/hello.js",
                             "api/routes/hello/index.js", "api/routes/data/x.js", "api/routes/shop/[slug]/index.js"})
        dir.write(file, "export function GET() {}\n");
    struct Case {
        const char* path;
        const char* route_file;  // empty: no match
    } cases[] = {
        {"/users/42", "api/routes/users/[id].js"},
        {"/users", "api/routes/users/index.js"},
        {"//users/", "api/routes/users/index.js"},
        {"/users//42", ""},
        {"/hello", "api/routes/hello.js"},
        {"/data/x", ""},
        {"/shop/socks", "api/routes/shop/[slug]/index.js"},
        {"/a/b/c/d/e/f/g/h/i", ""},
    };
    for (const auto& c : cases) {
        auto match = find_endpoint(dir.path(), c.path);
        if (std::string(c.route_file).empty()) {
            EXPECT_FALSE(match) << c.path;
        } else {
            ASSERT_TRUE(match) << c.path;
            EXPECT_EQ(match->route_file, c.route_file) << c.path;
        }
    }
    // The parameter is keyed by the text between the brackets of [id].js, without the brackets.
    EXPECT_EQ(find_endpoint(dir.path(), "/users/42")->params.at("id"), "42");
}

// Four scripts go in and two entries come out. quiet.js declares GET without exporting it, so it
// stays listed with a problem text instead of vanishing.
TEST(EndpointFolder, TheCatalogueReadsDeclarationsAndLeavesReservedAndTopIndexOut) {
    quorvane::testing::TempDir dir;
    dir.write("api/routes/index.js", "export function GET() {}\n");
    dir.write("api/routes/data/x.js", "export function GET() {}\n");
    dir.write("api/routes/shop/index.js", "export async function POST() {}\nexport const access = 'signed_in';\n");
    dir.write("api/routes/quiet.js", "function GET() {}\n");
    const auto list = list_endpoints(dir.path());
    // Stops the test before list[0] and list[1] are read from a shorter list.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].path, "/quiet");
    EXPECT_EQ(list[0].problem, "exports no method: it needs export function GET (or POST, PUT, PATCH, DELETE)");
    EXPECT_EQ(list[1].path, "/shop");
    EXPECT_EQ(list[1].methods, std::vector<std::string>{"POST"});
    EXPECT_EQ(list[1].access, "signed_in");
}

TEST(EndpointFolder, LinksLeadingOutOfTheProjectAreNotFollowed) {
    quorvane::testing::TempDir outside, dir;
    outside.write("secret.js", "export function GET() {}\n");
    dir.write("api/routes/keep.js", "export function GET() {}\n");
    // The link has a valid script name and its target exports GET, so only the target's place
    // outside the project can rule it out.
    std::filesystem::create_symlink(outside.path() / "secret.js", dir.path() / "api/routes/secret.js");
    EXPECT_FALSE(find_endpoint(dir.path(), "/secret"));
    EXPECT_TRUE(find_endpoint(dir.path(), "/keep"));
    EXPECT_EQ(list_endpoints(dir.path()).size(), 1u);
}

// One append of 10000 characters is cut to 8000, and the later "more" adds nothing, not even a
// line break. Taking the log empties it, so "one" and "two" start afresh, joined by a single
// newline.
TEST(EndpointLog, StopsNearEightThousandCharacters) {
    EndpointHost host;
    host.append_log(std::string(10000, 'a'));
    host.append_log("more");
    EXPECT_EQ(host.take_log(), std::string(8000, 'a'));
    host.append_log("one");
    host.append_log("two");
    EXPECT_EQ(host.take_log(), "one\ntwo");
}

}  // namespace
