// The project API and studio tools through quorvane_tool_run --doors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "remote_tool_run_support.hpp"

namespace quorvane::tool_run_test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// Wraps one value as a script with a single successful answer: ok(3) gives [{"ok":3}]. A door that
// is asked several times in one run gets a longer array written out by hand.
json ok(json value) { return json::array({{{"ok", std::move(value)}}}); }

// Runs a tool against scripted doors, then lets the test inspect both the text the tool printed
// and the arguments that reached the door.
class ApiToolRun : public DoorsToolRun {
protected:
    // Writes a doors file for this run and appends it to the caller's flags. The log read by
    // calls() carries over from run to run within a test, so counts there are cumulative.
    Outcome run_with(const json& script, const std::string& tool, const json& args,
                     std::vector<std::string> flags = {}) {
        flags.insert(flags.end(), {"--doors", doors_file(script).string()});
        return call(flags, tool, args);
    }
    std::vector<std::string> ops() const {
        std::vector<std::string> out;
        for (const auto& c : calls()) out.push_back(c["door"].get<std::string>() + "." + c["op"].get<std::string>());
        return out;
    }
    // A sparse file of `bytes` under the workspace.
    void sized_file(const std::string& relative, std::uintmax_t bytes) const {
        // The file has to exist before resize_file can extend it. Extending writes no data, so a
        // 64 MB picture costs almost nothing.
        workspace_.write(relative, "");
        std::filesystem::resize_file(root() / relative, bytes);
    }
};

TEST_F(ApiToolRun, StatusReport) {
    // Each null or filled entry drives one line of the report: null access makes posts open to
    // anyone, null sign_in means there are no users, and blocked and pending compete for the
    // ending.
    const json status = {
        {"enabled", true},
        {"running", true},
        {"url", "http://localhost:7001"},
        {"collections",
         {{{"name", "posts"},
           {"records", 1},
           {"fields", {{{"name", "title"}, {"type", "text"}, {"required", true}, {"max", 120}}}},
           {"access", nullptr}}}},
        {"sign_in", nullptr},
        {"endpoints", json::array()},
        {"blocked", {"x"}},
        {"pending", {{{"words", "add the field posts.body"}, {"deletes", false}}}},
    };
    const std::string text = text_of(run_with({{"project_api.status", ok(status)}}, "api_status", json::object()));
    EXPECT_THAT(text, HasSubstr("\n  posts (1 record): title text, required, max 120\n"));
    EXPECT_THAT(text, HasSubstr("\nOPEN to anyone who can reach the API, to read, add, change and delete (no access "
                                "rules): posts. Fine while the app is being built"));
    EXPECT_THAT(text, HasSubstr("\nSign-in is off: the API has no users of its own. api_set_sign_in turns it on.\n"));
    EXPECT_TRUE(text.ends_with("\nThe files cannot be applied as they are:\n  x")) << text;
    // A pending change was scripted, yet it stays out of the report: while the files cannot be
    // applied, the reason for that is shown in its place.
    EXPECT_THAT(text, Not(HasSubstr("Waiting to be applied")));

    // An "err" answer from the door becomes a tool error with the "Internal error: " prefix.
    EXPECT_EQ(error_of(run_with({{"project_api.status", json::array({{{"err", "api db is locked"}}})}}, "api_status",
                                json::object())),
              "Internal error: api db is locked");
}

TEST_F(ApiToolRun, RecordBatches) {
    json many = json::array();
    // One more than the limit of 200. The batch is refused as a whole, not cut down, and the empty
    // call log shows that the count is checked before any record is sent.
    for (int i = 0; i < 201; ++i) many.push_back({{"title", "t"}});
    EXPECT_EQ(error_of(run_with(json::object(), "api_add_records", {{"collection", "posts"}, {"records", many}})),
              "Invalid argument: 201 records is more than 200 at once; send them in parts.");
    EXPECT_TRUE(calls().empty());

    // Records go to the door one at a time, and the answers are used in script order, so the
    // second error belongs to record 2.
    const json refusing = {{"project_api.add", json::array({{{"err", "the record was refused (title is required)"}},
                                                            {{"err", "there is no collection \"posts\""}}})}};
    // When no record gets in, the result is an error. The collection name is trimmed for the
    // message, and the bare number 3 is still handed to the door, whose answer decides.
    EXPECT_EQ(
        error_of(run_with(refusing, "api_add_records", {{"collection", " posts "}, {"records", {json::object(), 3}}})),
        "Invalid argument: No record was added to posts.\n  record 1: the record was refused (title is "
        "required)\n  record 2: there is no collection \"posts\"");

    // A partly accepted batch counts as success. Of three answers the first and third are ok, so
    // the ids are r1 and r3, and the refusal is numbered by its place in the request, starting
    // from 1.
    const json mixed = {
        {"project_api.add", json::array({{{"ok", {{"id", "r1"}}}}, {{"err", "bad"}}, {{"ok", {{"id", "r3"}}}}})}};
    EXPECT_EQ(text_of(run_with(mixed, "api_add_records", {{"collection", "posts"}, {"records", {1, 2, 3}}})),
              "Added 2 records to posts. Ids, in order: r1, r3.\nRefused 1:\n  record 2: bad");

    const json page = {{"project_api.query", ok({{"items", {{{"id", "a"}}}}, {"total", 3}, {"page", 2}})}};
    EXPECT_EQ(
        text_of(run_with(page, "api_query",
                         {{"collection", "posts"},
                          {"filter", {{"status", {"live", "draft"}}, {"views.gte", 100}}},
                          {"limit", 500},
                          {"page", 2}})),
        "1 of 3 matching records in posts (page 2; ask for another page or a higher limit for more):\n{\"id\":\"a\"}");
    // The filter is flattened to pairs of strings: the list becomes "live,draft" and the number
    // 100 becomes "100". The limit of 500 is lowered to 200 and sent as perPage, after the
    // filters.
    EXPECT_EQ(calls().back()["args"][2],
              json::parse(R"([["status","live,draft"],["views.gte","100"],["perPage","200"],["page","2"]])"));
}

TEST_F(ApiToolRun, CollectionNamesAreCheckedBeforeTheDoor) {
    // The cases are a path that climbs out, a capital letter, a leading digit and a slash.
    // Defining and removing share the rule, and neither may reach the door with such a name.
    for (const char* name : {"../x", "Posts", "1posts", "posts/x"}) {
        EXPECT_EQ(error_of(run_with(json::object(), "api_define_collection", {{"name", name}})),
                  "Invalid argument: name \"" + std::string(name) +
                      "\" is not a collection name: lowercase letters, digits and _, starting with a letter (posts, "
                      "order_items).");
        EXPECT_THAT(error_of(run_with(json::object(), "api_remove_collection", {{"name", name}})),
                    HasSubstr("is not a collection name"));
    }
    EXPECT_TRUE(calls().empty());

    // Defining asks two doors: the first makes the change and the second reads the status, from
    // which the text takes the collection as served and the base of its address.
    const json script = {
        {"project_api.define_collection", ok({{"created", true}, {"done", {"create the collection posts"}}})},
        {"project_api.status",
         ok({{"enabled", true},
             {"running", true},
             {"url", "http://localhost:7001"},
             {"collections", {{{"name", "posts"}, {"records", 0}, {"fields", json::array()}}}}})}};
    EXPECT_EQ(
        text_of(run_with(script, "api_define_collection",
                         {{"name", "posts"}, {"fields", json::array()}, {"access", "open"}, {"owner", " "}})),
        "Created the collection posts.\nApplied:\n  create the collection posts\nAs it is served now:\n  posts (0 "
        "records): no fields of its own\nIt has no access rules: anyone who can reach the API may read, add, "
        "change and delete its records.\nIts records are at http://localhost:7001/data/posts.");
    // The define call is first in the log because the refused names left no entry. The empty field
    // list is left out of the arguments, while the blank owner is sent as an empty string.
    EXPECT_EQ(calls().front()["args"], (json{root().string(), "posts", {{"access", "open"}, {"owner", ""}}}));
}

TEST_F(ApiToolRun, SecretsAndPasswordsStayWithTheDoor) {
    const json script = {{"project_api.set_secret", ok(nullptr)},
                         {"project_api.set_user",
                          ok({{"user", {{"email", "a@b.c"}, {"id", "u1"}, {"role", "user"}}}, {"did", "created"}})}};
    // The whole text is compared, so a value leaking into the answer would fail here. The name is
    // trimmed before it is shown.
    const std::string kept =
        text_of(run_with(script, "api_set_secret", {{"name", " MAIL_KEY "}, {"value", "sk-live-42"}}));
    EXPECT_EQ(kept,
              "The secret MAIL_KEY is kept. The code reads it as secrets.MAIL_KEY; it is in "
              ".quorvane-api/secrets.json, which is not committed.");
    const std::string made = text_of(run_with(script, "api_set_user", {{"email", "a@b.c"}, {"password", "hunter2"}}));
    EXPECT_EQ(made, "Made the user a@b.c (u1, role user). It can sign in with the password you gave.");
    // The password does reach the door, but the answer only mentions that one was given. Options
    // that were not passed are filled in, delete as false and role as null.
    EXPECT_EQ(calls().back()["args"][2], (json{{"delete", false}, {"password", "hunter2"}, {"role", nullptr}}));
    // Deleting cannot be combined with a new password, so the tool refuses the pair instead of
    // choosing one.
    EXPECT_EQ(error_of(run_with(script, "api_set_user", {{"email", "a@b.c"}, {"password", "x"}, {"delete", true}})),
              "Invalid argument: delete stands alone: a deleted account has no role or password to set.");

    const json refused = {{"project_api.set_secret", json::array({{{"err",
                                                                    "the secret's name \"k\" must be capital "
                                                                    "letters, digits and _, starting with a letter "
                                                                    "(MAIL_KEY)"}}})}};
    const std::string error = error_of(run_with(refused, "api_set_secret", {{"name", "k"}, {"value", "sk-live-42"}}));
    // The secret must stay out of the error path too, where it would be easy to echo the
    // arguments.
    EXPECT_THAT(error, Not(HasSubstr("sk-live-42")));
}

TEST_F(ApiToolRun, StudioFilesAreCheckedInTheWorkspace) {
    // 64 * 1024 * 1024 bytes, the largest picture still accepted. One byte more is refused below.
    sized_file("img/big.png", 67108864);
    const json script = {{"studio.ask", ok({{"said", " Opened big.png as a layer "}})}};
    EXPECT_EQ(text_of(run_with(script, "open_in_media_editor", {{"path", "img/big.png"}, {"as", "LAYER"}})),
              "Opened big.png as a layer");
    // The mode is lowercased, and the bare file name is added beside the workspace path.
    EXPECT_EQ(calls().back()["args"],
              (json{"open_in_media_editor", {{"as", "layer"}, {"file", "big.png"}, {"path", "img/big.png"}}}));

    sized_file("img/big.png", 67108865);
    // The message shows whole megabytes, so a file one byte over the limit also reads as 64 MB.
    // The call count stays at 1 because the size is checked before the studio is asked.
    EXPECT_EQ(error_of(run_with(script, "open_in_media_editor", {{"path", "img/big.png"}, {"as", "LAYER"}})),
              "Invalid argument: img/big.png is 64 MB; the editor opens pictures up to 64 MB.");
    EXPECT_EQ(calls().size(), 1u);

    // The link lies inside the workspace but its target does not, so the check has to follow links
    // and not just compare the path as written.
    std::filesystem::create_symlink("/etc/hostname", root() / "img" / "out.png");
    EXPECT_THAT(error_of(run_with(script, "open_in_media_editor", {{"path", "img/out.png"}})),
                HasSubstr("Path escapes the workspace boundary"));
    EXPECT_EQ(error_of(run_with(script, "open_in_3d_editor", {{"path", "missing.glb"}})),
              "Not found: No file at missing.glb.");

    json five = json::array();
    // None of these files exist, yet the error is about their number: the count is checked before
    // the paths.
    for (int i = 0; i < 5; ++i) five.push_back("nope" + std::to_string(i) + ".png");
    EXPECT_EQ(error_of(run_with(script, "texture_from_pictures", {{"pictures", five}})),
              "Invalid argument: 5 pictures were sent; a model takes one for each side, 4 at most (front, back, left, "
              "right).");
    sized_file("front.JPEG", 10);
    workspace_.write("hero.glb", "g");
    // A picture may be an object with a side or a plain path, and the same file may appear twice.
    // The uppercase extension is accepted.
    EXPECT_EQ(text_of(run_with(script, "texture_from_pictures",
                               {{"pictures", {{{"path", "front.JPEG"}, {"side", "FRONT"}}, "front.JPEG"}},
                                {"model", "hero.glb"},
                                {"base_tone", "false"}})),
              "Opened big.png as a layer");
    // The plain path arrives as an object with a null side, and the missing object as null. The
    // quoted "false" does not turn base_tone off; it arrives as true.
    EXPECT_EQ(calls().back()["args"][1],
              (json{{"base_tone", true},
                    {"model", "hero.glb"},
                    {"object", nullptr},
                    {"pictures",
                     {{{"path", "front.JPEG"}, {"side", "front"}}, {{"path", "front.JPEG"}, {"side", nullptr}}}}}));
    // The studio may answer with a bare string instead of an object with "said"; both are printed
    // as the result.
    EXPECT_EQ(text_of(run_with({{"studio.ask", ok("three-d is in front")}}, "switch_studio", {{"to", "Three-D "}})),
              "three-d is in front");
    EXPECT_EQ(calls().back()["args"], (json{"switch_studio", {{"to", "three-d"}}}));
}

TEST_F(ApiToolRun, SpeechModeDecidesWhetherSpeakIsThere) {
    const json script = {{"studio.ask", ok({{"note", ""}})}};
    // With an empty note, the result is just the trimmed text in curly quotes. The door still gets
    // the text with its outer spaces.
    EXPECT_EQ(text_of(run_with(script, "speak", {{"text", " Hello there "}, {"pace", 120}})),
              "\u201cHello there\u201d");
    EXPECT_EQ(calls().back()["args"], (json{"speak", {{"pace", 120}, {"text", " Hello there "}}}));
    // With speech off the tool is not registered at all, so the error is the one for an unknown
    // tool rather than a refusal to speak.
    EXPECT_EQ(error_of(run_with(script, "speak", {{"text", "hi"}}, {"--speech", "off"})),
              "Not found: Tool not found: speak");
    EXPECT_EQ(error_of(run_with(script, "speak", {{"text", "   "}})),
              "Invalid argument: Nothing to say: text is empty.");
}

}  // namespace
}  // namespace quorvane::tool_run_test
