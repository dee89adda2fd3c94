// The pieces of an agent turn that need no runner: the request body, the
// system prompt, the request line, the channel names, the error end and the
// end-of-run marker.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "quorvane/server/runner/query_turn.hpp"
#include "quorvane/server/runner/turn_stream.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "record_readings.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using nlohmann::ordered_json;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

// Here the body is parsed beforehand and no decode session is open, so the messages carry no line
// or column. Only a part of each message is compared; the table further down pins the full
// sentences.
TEST(QueryRequestBody, MembersDefaultsAndRefusals) {
    auto full = query_request_from_json(ordered_json::parse(R"({"prompt":" p ","provider":null,"thinking":true,
        "client_tools":null,"images":[{"mime_type":"image/png","data":"AA","extra":1}],"home":false,"unknown":[1]})"));
    ASSERT_TRUE(full) << full.error().message;
    // The prompt is kept as sent, with its surrounding spaces.
    EXPECT_EQ(full->prompt, " p ");
    // For the optional members, null means the same as absent.
    EXPECT_EQ(full->provider, std::nullopt);
    EXPECT_EQ(full->thinking, true);
    EXPECT_EQ(full->client_tools, std::nullopt);
    ASSERT_EQ(full->images.size(), 1u);
    EXPECT_EQ(full->images[0].mime_type, "image/png");

    // Only `prompt` has to be present: the image list defaults to empty and both flags to false.
    auto bare = query_request_from_json(ordered_json::parse(R"({"prompt":""})"));
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->images.empty());
    EXPECT_FALSE(bare->home);
    EXPECT_FALSE(bare->speak_required);

    // `images`, `home` and `speak_required` have defaults but are not optional values, so they may
    // be left out yet null is refused for `images` and `home`. That is the difference from
    // `provider` or `thinking`, where null is accepted.
    const struct {
        const char* body;
        const char* error;
    } refused[] = {
        {R"({"provider":"x"})", "missing field `prompt`"},
        {R"({"prompt":1})", "invalid type"},
        {R"({"prompt":"p","images":null})", "invalid type: null"},
        {R"({"prompt":"p","images":[{"mime_type":"x"}]})", "missing field `data`"},
        {R"({"prompt":"p","home":null})", "invalid type: null"},
        {R"({"prompt":"p","speak_required":"yes"})", "invalid type"},
        {R"({"prompt":"p","thinking":"yes"})", "invalid type"},
        {R"(["p"])", "invalid type"},
    };
    for (const auto& r : refused) {
        auto read = query_request_from_json(ordered_json::parse(r.body));
        ASSERT_FALSE(read) << r.body;
        EXPECT_NE(read.error().message.find(r.error), std::string::npos) << r.body << ": " << read.error().message;
    }
}

// Every member of a request, written in declared order to compare readings.
ordered_json request_members(const QueryRequest& q) {
    // An unset optional is shown as null, so the table can tell "not given" from a given string.
    const auto text = [](const std::optional<std::string>& v) { return v ? ordered_json(*v) : ordered_json(); };
    ordered_json images = ordered_json::array();
    for (const auto& image : q.images) images.push_back({{"mime_type", image.mime_type}, {"data", image.data}});
    // The nested pairs become an ordered object, so the dump follows the order written here. A
    // member added to the request has to be added here too, or the table will not notice how it is
    // read.
    return {{"prompt", q.prompt},
            {"provider", text(q.provider)},
            {"resume", text(q.resume)},
            {"cwd", text(q.cwd)},
            {"place", text(q.place)},
            {"folder", text(q.folder)},
            {"model", text(q.model)},
            {"effort", text(q.effort)},
            {"thinking", q.thinking ? ordered_json(*q.thinking) : ordered_json()},
            {"system_prompt", text(q.system_prompt)},
            {"instructions", text(q.instructions)},
            {"mode", text(q.mode)},
            {"client_tools", q.client_tools ? ordered_json(*q.client_tools) : ordered_json()},
            {"images", images},
            {"home", q.home},
            {"conversation_id", text(q.conversation_id)},
            {"agent_id", text(q.agent_id)},
            {"speak_required", q.speak_required}};
}

// Each row holds a body, the answer with places and the answer without. Places add the member path
// and a position: {"provider":"x"} is 16 characters long, and the missing prompt is reported at
// column 16, the closing brace. In the first row `client_tools` goes in as "z", "a" and comes out
// as "a", "z", because that member is held in a key-sorted object; its value 7 is accepted too,
// since any JSON will do.
TEST(QueryRequestBody, AnswersEachBodyWithItsRequestOrItsRefusal) {
    const std::
        vector<testing::ReadingCase>
            cases =
                {
                    {R"({"prompt":"p","provider":"a","resume":"r","cwd":"c","place":"companion","folder":"f","model":"m","effort":"e","thinking":false,"system_prompt":"s","instructions":"i","mode":"door","client_tools":{"z":[1],"a":null},"images":[{"data":"AA","mime_type":"image/png"}],"home":true,"conversation_id":"k","agent_id":"g","speak_required":true})",
                     "ok: {\"prompt\":\"p\",\"provider\":\"a\",\"resume\":\"r\",\"cwd\":\"c\",\"place\":\"companion\",\"folder\":\"f\",\"model\":\"m\",\"effort\":\"e\",\"thinking\":false,\"system_prompt\":\"s\",\"instructions\":\"i\",\"mode\":\"door\",\"client_tools\":{\"a\":null,\"z\":[1]},\"images\":[{\"mime_type\":\"image/png\",\"data\":\"AA\"}],\"home\":true,\"conversation_id\":\"k\",\"agent_id\":\"g\",\"speak_required\":true}",
                     "ok: {\"prompt\":\"p\",\"provider\":\"a\",\"resume\":\"r\",\"cwd\":\"c\",\"place\":\"companion\",\"folder\":\"f\",\"model\":\"m\",\"effort\":\"e\",\"thinking\":false,\"system_prompt\":\"s\",\"instructions\":\"i\",\"mode\":\"door\",\"client_tools\":{\"a\":null,\"z\":[1]},\"images\":[{\"mime_type\":\"image/png\",\"data\":\"AA\"}],\"home\":true,\"conversation_id\":\"k\",\"agent_id\":\"g\",\"speak_required\":true}"},
                    {R"({"prompt":"p","provider":null,"resume":null,"thinking":null,"client_tools":null,"conversation_id":null})",
                     "ok: {\"prompt\":\"p\",\"provider\":null,\"resume\":null,\"cwd\":null,\"place\":null,\"folder\":null,\"model\":null,\"effort\":null,\"thinking\":null,\"system_prompt\":null,\"instructions\":null,\"mode\":null,\"client_tools\":null,\"images\":[],\"home\":false,\"conversation_id\":null,\"agent_id\":null,\"speak_required\":false}",
                     "ok: {\"prompt\":\"p\",\"provider\":null,\"resume\":null,\"cwd\":null,\"place\":null,\"folder\":null,\"model\":null,\"effort\":null,\"thinking\":null,\"system_prompt\":null,\"instructions\":null,\"mode\":null,\"client_tools\":null,\"images\":[],\"home\":false,\"conversation_id\":null,\"agent_id\":null,\"speak_required\":false}"},
                    {R"({"provider":"x"})", "invalid: missing field `prompt` at line 1 column 16",
                     "invalid: missing field `prompt`"},
                    {R"({"prompt":null})", "invalid: prompt: invalid type: null, expected a string at line 1 column 14",
                     "invalid: prompt: invalid type: null, expected a string"},
                    {R"({"prompt":1})",
                     "invalid: prompt: invalid type: integer `1`, expected a string at line 1 column 11",
                     "invalid: prompt: invalid type: integer `1`, expected a string"},
                    {R"({"prompt":"p","model":2})",
                     "invalid: model: invalid type: integer `2`, expected a string at line 1 column 23",
                     "invalid: model: invalid type: integer `2`, expected a string"},
                    {R"({"prompt":"p","thinking":"yes"})",
                     "invalid: thinking: invalid type: string \"yes\", expected a boolean at line 1 column 30",
                     "invalid: thinking: invalid type: string \"yes\", expected a boolean"},
                    {R"({"prompt":"p","client_tools":7})", "ok: {\"prompt\":\"p\",\"provider\":null,\"resume\":null,\"cwd\":null,\"place\":null,\"folder\":null,\"model\":null,\"effort\":null,\"thinking\":null,\"system_prompt\":null,\"instructions\":null,\"mode\":null,\"client_tools\":7,\"images\":[],\"home\":false,\"conversation_id\":null,\"agent_id\":null,\"speak_required\":false}", "ok: {\"prompt\":\"p\",\"provider\":null,\"resume\":null,\"cwd\":null,\"place\":null,\"folder\":null,\"model\":null,\"effort\":null,\"thinking\":null,\"system_prompt\":null,\"instructions\":null,\"mode\":null,\"client_tools\":7,\"images\":[],\"home\":false,\"conversation_id\":null,\"agent_id\":null,\"speak_required\":false}"},
                    {R"({"prompt":"p","images":null})",
                     "invalid: images: invalid type: null, expected a sequence at line 1 column 27",
                     "invalid: invalid type: null, expected a sequence"},
                    {R"({"prompt":"p","images":{}})",
                     "invalid: images: invalid type: map, expected a sequence at line 1 column 23",
                     "invalid: invalid type: map, expected a sequence"},
                    {R"({"prompt":"p","images":[5]})",
                     "invalid: images[0]: invalid type: integer `5`, expected struct AgentImage at line 1 column 25",
                     "invalid: invalid type: integer `5`, expected struct AgentImage"},
                    {R"({"prompt":"p","images":[{"mime_type":"x"}]})",
                     "invalid: images[0]: missing field `data` at line 1 column 41", "invalid: missing field `data`"},
                    {R"({"prompt":"p","images":[{"mime_type":"x","data":3}]})",
                     "invalid: images[0].data: invalid type: integer `3`, expected a string at line 1 column 49",
                     "invalid: data: invalid type: integer `3`, expected a string"},
                    {R"({"prompt":"p","home":null})",
                     "invalid: home: invalid type: null, expected a boolean at line 1 column 25",
                     "invalid: invalid type: null, expected a boolean"},
                    {R"({"prompt":"p","home":"yes"})",
                     "invalid: home: invalid type: string \"yes\", expected a boolean at line 1 column 26",
                     "invalid: invalid type: string \"yes\", expected a boolean"},
                    {R"({"prompt":"p","speak_required":1})",
                     "invalid: speak_required: invalid type: integer `1`, expected a boolean at line 1 column 32",
                     "invalid: invalid type: integer `1`, expected a boolean"},
                    {R"({"prompt":"p","agent_id":[]})",
                     "invalid: agent_id: invalid type: sequence, expected a string at line 1 column 25",
                     "invalid: agent_id: invalid type: sequence, expected a string"},
                    {R"({"prompt":"p","prompt":"q"})", "invalid: duplicate field `prompt` at line 1 column 22",
                     "invalid: duplicate field `prompt` at line 1 column 22"},
                    {R"(["p",null,"r"])",
                     "invalid: invalid length 3, expected struct QueryRequest with 18 elements at line 1 column 14",
                     "invalid: invalid type: sequence, expected struct QueryRequest"},
                    {R"([])",
                     "invalid: invalid length 0, expected struct QueryRequest with 18 elements at line 1 column 2",
                     "invalid: invalid type: sequence, expected struct QueryRequest"},
                    {R"("p")", "invalid: invalid type: string \"p\", expected struct QueryRequest at line 1 column 3",
                     "invalid: invalid type: string \"p\", expected struct QueryRequest at line 1 column 3"},
                };
    // The body goes through base::read_record first, so a duplicate member or a bare string fails
    // there and has a position in both columns. An array passes that step. With places the reader
    // then complains about its length, 3 or 0 instead of 18; without them it is handed the plain
    // array and refuses the type. On a mismatch the helper prints a row in table form.
    testing::expect_readings(cases, {kQueryRequestMembers, "struct QueryRequest"}, query_request_from_json,
                             request_members);
}

// The project is read from the same body by a separate function. Null, an absent member and an
// array body all mean "no project" without an error; only a value of the wrong type fails.
TEST(QueryRequestBody, AnObjectBodyNamesTheConversationsProject) {
    struct Case {
        std::string body;
        std::optional<std::string> project;
        bool ok;
    };
    for (const auto& c : std::vector<Case>{{R"({"prompt":"p","project":"/w/shop"})", "/w/shop", true},
                                           {R"({"prompt":"p","project":null})", std::nullopt, true},
                                           {R"({"prompt":"p"})", std::nullopt, true},
                                           {R"(["p"])", std::nullopt, true},
                                           {R"({"prompt":"p","project":1})", std::nullopt, false}}) {
        SCOPED_TRACE(c.body);
        const auto read = query_project_from_json(nlohmann::ordered_json::parse(c.body));
        // Asserted first, because the branches below read either the value or the error, and only
        // one of them exists.
        ASSERT_EQ(read.has_value(), c.ok);
        if (read)
            EXPECT_EQ(*read, c.project);
        else
            EXPECT_NE(read.error().message.find("project"), std::string::npos) << read.error().message;
    }
}

// Whatever cannot serve as a working directory gives nullopt rather than an error: a relative
// path, a missing one, a regular file or an empty text.
TEST(WorkingDirArg, OnlyAnExistingAbsoluteFolder) {
    TempDir dir;
    dir.write("file.txt", "x");
    const std::string folder = dir.path().string();
    // Surrounding blanks and the line end are trimmed before the folder is looked up.
    EXPECT_EQ(working_dir_arg("  " + folder + "\n"), dir.path());
    EXPECT_EQ(working_dir_arg(std::nullopt), std::nullopt);
    for (const std::string& text : {std::string("relative"), folder + "/missing", folder + "/file.txt", std::string()})
        EXPECT_EQ(working_dir_arg(text), std::nullopt) << text;
}

// Instructions are trimmed and set off from the base by a blank line. Blank ones leave the base
// untouched, without a trailing separator, and with neither part the result is nullopt rather than
// an empty prompt.
TEST(SystemPrompt, InstructionsJoinTheBase) {
    EXPECT_EQ(with_instructions("base", "  more \n"), "base\n\nmore");
    EXPECT_EQ(with_instructions(std::nullopt, " more "), "more");
    EXPECT_EQ(with_instructions("base", "   "), "base");
    EXPECT_EQ(with_instructions(std::nullopt, std::nullopt), std::nullopt);
}

// The sources of the prompt are tried one by one: a given prompt, the companion prompt, and the
// file named by the environment variable. Every request carries the same instructions, so each
// expectation also shows whether that kind of turn appends them.
TEST(SystemPrompt, EachKindOfTurnGetsItsOwn) {
    TempDir dir;
    // Blanks and line ends surround the text so that the expectations below also show it being
    // trimmed.
    const fs::path file = dir.write("prompt.md", "\n  From the file.  \n");
    ScopedEnv prompt("QUORVANE_CLAUDE_PROMPT", file.string());
    auto request = [](std::optional<std::string> provider, std::optional<std::string> mode,
                      std::optional<std::string> given) {
        QueryRequest r;
        r.prompt = "p";
        r.provider = std::move(provider);
        r.mode = std::move(mode);
        r.system_prompt = std::move(given);
        r.instructions = " Be brief. ";
        return r;
    };
    const std::string companion(kCompanionPrompt);
    // The flag set to true marks a companion turn, which starts from the built-in companion
    // prompt; in the next check a given prompt takes its place.
    EXPECT_EQ(compose_system_prompt(request(std::nullopt, std::nullopt, std::nullopt), true),
              companion + "\n\nBe brief.");
    EXPECT_EQ(compose_system_prompt(request(std::nullopt, std::nullopt, "Mine."), true), "Mine.\n\nBe brief.");
    // With no provider named, the turn is treated as claude_code and takes its base from the file.
    EXPECT_EQ(compose_system_prompt(request(std::nullopt, std::nullopt, ""), false), "From the file.\n\nBe brief.");
    EXPECT_EQ(compose_system_prompt(request("claude_code", std::nullopt, "Mine."), false), "Mine.\n\nBe brief.");
    // For this provider the instructions are not appended; the given prompt goes out alone.
    EXPECT_EQ(compose_system_prompt(request("anthropic", std::nullopt, "Mine."), false), "Mine.");
    // An "acp:" provider does not fall back to the file: with no prompt given, the instructions
    // are all there is.
    EXPECT_EQ(compose_system_prompt(request("acp:codex", std::nullopt, std::nullopt), false), "Be brief.");
    EXPECT_EQ(compose_system_prompt(request("acp:codex", std::nullopt, "Mine."), false), "Mine.\n\nBe brief.");
    // Door mode drops the instructions, even for a provider that gets them otherwise.
    EXPECT_EQ(compose_system_prompt(request("acp:codex", "door", "Mine."), false), "Mine.");
    // An ask turn without a prompt of its own gets none at all: neither the file nor the
    // instructions are used.
    EXPECT_EQ(compose_system_prompt(request(std::nullopt, "ask", std::nullopt), false), std::nullopt);
    EXPECT_EQ(compose_system_prompt(request(std::nullopt, "door", ""), false), std::nullopt);

    // The temporary stream truncates the file and closes it at the end of the statement, so the
    // new content is on disk before the next line reads it.
    std::ofstream(file) << " \n\t ";
    EXPECT_EQ(claude_code_system_prompt(std::nullopt), std::nullopt) << "a blank file is no prompt";
    std::ofstream(file) << "\xff\xfe";
    EXPECT_EQ(claude_code_system_prompt(std::nullopt), std::nullopt) << "nor is one that is not UTF-8";
    ScopedEnv missing("QUORVANE_CLAUDE_PROMPT", (dir.path() / "missing.md").string());
    EXPECT_EQ(claude_code_system_prompt(std::nullopt), std::nullopt);
    // A given prompt is used even while the variable points at a missing file.
    EXPECT_EQ(claude_code_system_prompt("given"), "given");
    ScopedEnv empty("QUORVANE_CLAUDE_PROMPT", "");
    const auto fallback = claude_code_prompt_file();
    // The fallback file may not be found where the test runs, so its path is checked only when
    // there is one.
    if (fallback) {
        EXPECT_TRUE(fallback->string().ends_with("prompts/claude-code/system.md")) << *fallback;
    }
}

// The members that depend on the kind of turn are compared case by case; the rest must come out
// the same for every kind.
TEST(TurnRequestLine, CompanionAskAndDoorTurnsDiffer) {
    // Client tools and speak_required are switched on in the request itself, so a null or false in
    // the line below comes from the mode or the companion setting, not from the input.
    QueryRequest request;
    request.prompt = " as sent ";
    request.place = "companion";
    request.mode = "door";
    request.client_tools = json::array({"t"});
    request.speak_required = true;
    request.images = {AgentImage{"image/png", "AA"}};
    // Only the door turn passes the client tools on. speak_required survives only in companion
    // turns, and so does system_prompt_replaces. talk_only needs a companion turn without a
    // folder: with "/kept" it turns false while the other two stay true.
    struct Case {
        std::optional<std::string> mode;
        bool companion;
        std::optional<fs::path> folder;
        json client_tools, speak_required, talk_only, replaces;
    } cases[] = {
        {"door", false, std::nullopt, json::array({"t"}), false, false, false},
        {"ask", false, std::nullopt, nullptr, false, false, false},
        {std::nullopt, true, std::nullopt, nullptr, true, true, true},
        {std::nullopt, true, fs::path("/kept"), nullptr, true, false, true},
    };
    for (const auto& c : cases) {
        request.mode = c.mode;
        const std::string line = turn_request_line(request, TurnSetting{"/root/sub", c.folder, "sp", c.companion});
        // The runner's request is one line of JSON, ended by a single line feed after the closing
        // brace.
        ASSERT_TRUE(line.ends_with("}\n"));
        const json value = json::parse(line);
        // The count is the same for every kind of turn: a member that does not apply is written as
        // null or false, never dropped.
        EXPECT_EQ(value.size(), 18u);
        EXPECT_EQ(value["client_tools"], c.client_tools) << line;
        EXPECT_EQ(value["speak_required"], c.speak_required) << line;
        EXPECT_EQ(value["talk_only"], c.talk_only) << line;
        EXPECT_EQ(value["system_prompt_replaces"], c.replaces) << line;
        EXPECT_EQ(value["folder"], c.folder ? json(c.folder->string()) : json(nullptr)) << line;
        EXPECT_EQ(value["prompt"], " as sent ");
        EXPECT_EQ(value["cwd"], "/root/sub");
        // Objects in nlohmann's default JSON type compare by content, so the order of the two
        // image members does not matter here.
        EXPECT_EQ(value["images"], json::array({json{{"data", "AA"}, {"mime_type", "image/png"}}}));
        EXPECT_EQ(value["thinking"], nullptr);
    }
    // A folder whose name is not UTF-8 is written with replacement characters.
    const std::string odd =
        turn_request_line(request, TurnSetting{fs::path("/r/\xff"), std::nullopt, std::nullopt, false});
    // The lone byte FF becomes U+FFFD, which is EF BF BD in UTF-8. By default nlohmann's dump
    // throws on invalid UTF-8, so without the replacement such a folder name would stop the turn
    // from being written.
    EXPECT_EQ(json::parse(odd)["cwd"], "/r/\xEF\xBF\xBD");
}

// A set drops duplicates, so a size of 1000 after 1000 calls means that no name came twice.
TEST(TurnNames, ChannelsNeverRepeatAndLabelsNameTheProvider) {
    std::set<std::string> channels;
    for (int i = 0; i < 1000; ++i) channels.insert(new_turn_channel());
    EXPECT_EQ(channels.size(), 1000u);
    QueryRequest request;
    // A request without a provider is labelled as claude_code, in line with the system prompt
    // chosen for it above.
    EXPECT_EQ(turn_label(request), "claude_code turn");
    request.provider = "anthropic";
    EXPECT_EQ(turn_label(request), "anthropic turn");
}

// The error frame alone does not end the run; the run_complete frame after it does. Each frame is
// one "data:" line closed by a blank line, so the line feed inside the message has to stay escaped
// as \n: a raw one would split the frame.
TEST(TurnStream, TheErrorEndIsTwoFrames) {
    EXPECT_EQ(sse_error_frames("say \"no\"\n"),
              "data: {\"event\":\"error\",\"message\":\"say \\\"no\\\"\\n\"}\n\n"
              "data: {\"end_run\":true,\"event\":\"run_complete\",\"summary\":\"\"}\n\n");
    const net::Response response = sse_error_response("x");
    // The status is 200 although the turn failed: the client learns of the error from the frames,
    // in the same form as during a running turn. The body is complete from the start, hence not
    // streaming.
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers.value_or("content-type", ""), "text/event-stream");
    EXPECT_EQ(response.body, sse_error_frames("x"));
    EXPECT_FALSE(response.is_streaming());

    const TurnStream stream = open_turn_stream();
    EXPECT_EQ(stream.response.headers.value_or("content-type", ""), "text/event-stream");
    // The stream's response does not set cache-control itself.
    EXPECT_FALSE(stream.response.headers.contains("cache-control"));
}

// The marker is the word with both of its quotes. Since a read may end anywhere, the watch has to
// carry the unfinished tail over: in the third case the marker is spread over five reads, so
// remembering only the previous read would miss it. In the fifth case the joined text is
// "run_complete " with a space before the closing quote, which does not count. Once found, the
// marker stays found whatever follows.
TEST(RunMarkerWatch, TheMarkerIsFoundAcrossReads) {
    struct Case {
        std::vector<std::string> reads;
        bool seen;
    } cases[] = {
        {{R"(data: {"event":"run_complete"})"}, true},
        {{R"(data: {"event":"run_)", R"(complete"})"}, true},
        {{"\"", "run", "_", "complete", "\""}, true},                           // every read shorter than the marker
        {{R"(data: {"event":"delta","content":"run_complete soon"})"}, false},  // not in its quotes
        {{"\"run_comp", "lete \""}, false},
        {{std::string(20000, 'x') + "\"run_", "complete\"" + std::string(9000, 'y')}, true},
        {{"\"run_complete\"", "anything after"}, true},
        {{}, false},
    };
    for (const auto& c : cases) {
        // A new watch for each case, because its state carries on from read to read and a marker
        // seen earlier would count for the next case.
        RunMarkerWatch watch;
        for (const auto& read : c.reads) watch.feed(read);
        // Cut to 120 characters, since one case holds about 29000.
        EXPECT_EQ(watch.seen(), c.seen) << ::testing::PrintToString(c.reads).substr(0, 120);
    }
}

}  // namespace
}  // namespace quorvane::server
