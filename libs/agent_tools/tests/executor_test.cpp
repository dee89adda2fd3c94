/*
 * Tests the layer the tools share: error texts, definitions, contexts, the dispatcher, the door
 * doubles, percent encoding and the reader for JSON arguments. Small tool doubles are registered
 * with a dispatcher, which passes them the arguments and its own context, so what they echo or
 * count shows what reached them. The argument reader is tried through read_sample, which fills one
 * struct field by field and stops at the first refusal. Many checks compare complete strings, so
 * rewording a message or reordering keys means changing the tables here.
 */
#include <quorvane/agent_tools/executor/dispatcher.hpp>
#include <quorvane/agent_tools/executor/params.hpp>
#include <quorvane/agent_tools/executor/percent_encode.hpp>
#include <quorvane/agent_tools/testing/door_doubles.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace quorvane::agent_tools {
namespace {

using ::testing::ElementsAre;

// A tool that answers its name and the arguments it got.
class EchoTool final : public LibraryTool {
public:
    // The tag tells two tools of the same name apart, which the replacement test depends on.
    EchoTool(std::string name, std::string category, std::string tag = {})
        : name_(std::move(name)), category_(std::move(category)), tag_(std::move(tag)) {}
    ToolDefinition definition() const override { return {name_, "echo", category_, {}}; }
    Result<nlohmann::json> execute(nlohmann::json args, const ToolContext& context) const override {
        // A missing agent is echoed as an empty string, so the key is there in every answer.
        return nlohmann::json{{"tool", name_}, {"tag", tag_}, {"args", args}, {"agent", context.agent_id.value_or("")}};
    }

private:
    std::string name_, category_, tag_;
};

// Refuses in precheck and counts runs in execute, so a test can prove that the refusal came first
// and the body never ran.
class RefusingTool final : public LibraryTool {
public:
    // Mutable because execute is const in the interface and still has to count.
    mutable int executed = 0;
    ToolDefinition definition() const override { return {"refuser", "refuses", "shell", {}}; }
    Result<nlohmann::json> execute(nlohmann::json, const ToolContext&) const override {
        ++executed;
        return nlohmann::json();
    }
    // A returned Error means refusal; an empty optional would let the call go on.
    std::optional<Error> precheck(const nlohmann::json&) const override { return invalid_argument("not now"); }
};

// Keeps the order in which definitions() lists the tools, which is what the order tests compare.
std::vector<std::string> names(const ToolDispatcher& dispatcher) {
    std::vector<std::string> out;
    for (const auto& d : dispatcher.definitions()) out.push_back(d.name);
    return out;
}

TEST(Error, DisplayTexts) {
    // The display text is a prefix for the kind followed by the message. The last two rows have no
    // prefix of their own: they show under "Invalid argument" and "Internal error" and put their
    // extra words after it.
    const std::pair<Error, std::string> cases[] = {
        {io_error("No such file or directory"), "IO error: No such file or directory"},
        {invalid_argument("x"), "Invalid argument: x"},
        {not_found_error("x"), "Not found: x"},
        {already_exists_error("x"), "Already exists: x"},
        {internal_error("x"), "Internal error: x"},
        {invalid_parameters("missing field `sources`"),
         "Invalid argument: Invalid parameters: missing field `sources`"},
        {serialization_error("bad"), "Internal error: Serialization error: bad"},
    };
    for (const auto& [error, display] : cases) EXPECT_EQ(error.display(), display);
}

TEST(ToolDefinition, WireFormKeepsItsKeyOrder) {
    // The two parameters differ in their default. `a` has none, so its key is left out; `b` has an
    // empty array, which is a value and is written as `"default":[]`.
    ToolDefinition definition{"t",
                              "does t",
                              "shell",
                              {{"a", "first", ParamType::Integer, true, std::nullopt},
                               {"b", "second", ParamType::Array, false, nlohmann::json::array()}}};
    // Compared as text because the order is the point. A plain nlohmann::json object sorts its
    // keys and would put "category" first.
    EXPECT_EQ(definition.to_json().dump(),
              R"({"name":"t","description":"does t","category":"shell","parameters":[)"
              R"({"name":"a","description":"first","param_type":"integer","required":true},)"
              R"({"name":"b","description":"second","param_type":"array","required":false,"default":[]}]})");
}

TEST(ToolContext, DefaultsAndBuilders) {
    ToolContext context("/work/p");
    // 10 * 1024 * 1024 bytes, or 10 MiB.
    EXPECT_EQ(context.max_file_bytes, 10485760u);
    EXPECT_EQ(context.max_results, 500u);
    EXPECT_FALSE(context.follow_links);
    EXPECT_FALSE(context.agentless);
    EXPECT_FALSE(context.extra_root || context.task_id || context.shared_channel);
    // A new context already has a host, one that drops events, so the pointer isn't null before
    // with_host is called.
    ASSERT_TRUE(context.host);
    EXPECT_TRUE(context.host->discards_events());

    // Ends are trimmed and a blank text counts as none: " c1 " becomes "c1" and three spaces
    // become no value, while the inner space of "c 2" stays. Both builders clean alike, so one
    // table serves them.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt}, {" c1 ", "c1"}, {"c 2", "c 2"},
    };
    for (const auto& [given, kept] : cases) {
        context.with_conversation(given).with_agent(given);
        EXPECT_EQ(context.conversation_id, kept);
        EXPECT_EQ(context.agent_id, kept);
    }
    auto bus = std::make_shared<core::EventBus>();
    context.with_host(bus);
    EXPECT_FALSE(context.host->discards_events());
}

TEST(ToolDispatcher, RegistrationOrderAndReplacement) {
    ToolDispatcher dispatcher(ToolContext("/p"));
    dispatcher.register_tool(std::make_shared<EchoTool>("b", "shell", "first"));
    dispatcher.register_tool(std::make_shared<EchoTool>("a", "shell"));
    // Registering a known name again replaces the tool but keeps its place. The list stays b, a,
    // while calls to "b" now reach the second one.
    dispatcher.register_tool(std::make_shared<EchoTool>("b", "shell", "second"));
    EXPECT_THAT(names(dispatcher), ElementsAre("b", "a"));
    auto answer = dispatcher.execute("b", nlohmann::json::object());
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["tag"], "second");
    // Names are matched by exact case, and a miss gives a null pointer.
    EXPECT_EQ(dispatcher.tool("B"), nullptr);
}

TEST(ToolDispatcher, ExecuteRunsTheToolWithTheDispatchersContext) {
    ToolContext context("/p");
    // The padded name checks two things at once: the context given to the dispatcher reaches the
    // tool, and it arrives trimmed as "builder".
    context.with_agent(" builder ");
    ToolDispatcher dispatcher(std::move(context));
    dispatcher.register_tool(std::make_shared<EchoTool>("echo", "shell"));
    auto answer = dispatcher.execute("echo", {{"x", 1}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (nlohmann::json{{"tool", "echo"}, {"tag", ""}, {"args", {{"x", 1}}}, {"agent", "builder"}}));

    // An unknown name comes back as an error result of kind NotFound that quotes the name.
    auto missing = dispatcher.execute("nope", nlohmann::json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Error::Kind::NotFound);
    EXPECT_EQ(missing.error().display(), "Not found: Tool not found: nope");
}

TEST(ToolDispatcher, PrecheckErrorStopsTheCall) {
    // The test keeps its own pointer to the tool so that it can read the counter after the call.
    auto refuser = std::make_shared<RefusingTool>();
    ToolDispatcher dispatcher(ToolContext("/p"));
    dispatcher.register_tool(refuser);
    // nullptr turns into a JSON null here, so the tool is called with null arguments, not with an
    // empty object.
    auto answer = dispatcher.execute("refuser", nullptr);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().display(), "Invalid argument: not now");
    EXPECT_EQ(refuser->executed, 0);
}

TEST(ToolDispatcher, SpeechMode) {
    struct Case {
        // Optional, so that a setting that isn't there can be told from one with an empty text.
        std::optional<std::string_view> enabled, reads;
        bool speak;
    };
    // Speech needs the first setting to be exactly "true" once trimmed, and the second to be
    // anything but "full". So " true " alone turns it on, "True" doesn't, and " full " turns it
    // off again in spite of its spaces.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false}, {" true ", std::nullopt, true},
        {"True", std::nullopt, false},       {"true", "full", false},
        {"true", " full ", false},           {"true", "summary", true},
        {"false", "summary", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ToolDispatcher::speech_mode(c.enabled, c.reads), c.speak)
            << c.enabled.value_or("<none>") << " / " << c.reads.value_or("<none>");
    }

    // "other" shares the category "studio" with "speak" and survives when speech is off, so the
    // removal goes by name, not by category.
    for (const bool speak : {true, false}) {
        ToolDispatcher dispatcher(ToolContext("/p"));
        dispatcher.register_tool(std::make_shared<EchoTool>("speak", "studio"));
        dispatcher.register_tool(std::make_shared<EchoTool>("other", "studio"));
        dispatcher.apply_speech_mode(speak);
        EXPECT_EQ(dispatcher.tool("speak") != nullptr, speak);
        EXPECT_EQ(dispatcher.execute("speak", nullptr).has_value(), speak);
        EXPECT_EQ(dispatcher.size(), speak ? 2u : 1u);
    }
}

TEST(ToolDispatcher, MemorySettingWithholdsTheMemoryCategory) {
    const auto build = [] {
        ToolDispatcher dispatcher(ToolContext("/p"));
        // The memory tools sit at positions 0, 2 and 4, between the others. Removing them moves
        // run_command from 3 to 1, so a lookup that still used old positions would go wrong.
        for (const char* name : {"recall_memory", "list_dir", "channel_read", "run_command", "write_whiteboard"}) {
            const std::string n = name;
            // This list of names only sets the category of each double; the dispatcher decides by
            // the category.
            const bool memory = n == "recall_memory" || n == "channel_read" || n == "write_whiteboard";
            dispatcher.register_tool(std::make_shared<EchoTool>(n, memory ? "memory" : "shell"));
        }
        return dispatcher;
    };
    auto on = build();
    on.apply_memory_setting(true);
    EXPECT_EQ(on.size(), 5u);

    auto off = build();
    off.apply_memory_setting(false);
    EXPECT_THAT(names(off), ElementsAre("list_dir", "run_command"));
    EXPECT_TRUE(off.execute("run_command", nullptr));  // the table still finds what is left
    // The return value is the number of tools removed. The memory tools are already gone, "shel"
    // shows that part of a category name doesn't match, and "shell" still takes the last two.
    EXPECT_EQ(off.remove_category("memory"), 0u);
    EXPECT_EQ(off.remove_category("shel"), 0u);
    EXPECT_EQ(off.remove_category("shell"), 2u);
}

TEST(ToolDispatcher, StandardSetInItsOrder) {
    // ElementsAre checks both content and order, so adding, dropping or moving a standard tool has
    // to be repeated in this list.
    auto dispatcher = ToolDispatcher::standard(ToolContext("/p"), nullptr);
    EXPECT_THAT(
        names(dispatcher),
        ElementsAre("read_file", "read_files", "create_file", "create_files", "edit_file", "search_files", "list_dir",
                    "delete", "create_dirs", "move_path", "copy_path", "symbols", "references", "code_search",
                    "code_grep", "check_errors", "run_command", "git_read", "recall_memory", "carve_memory",
                    "pin_standing_order", "unpin_standing_order", "write_whiteboard", "channel_post", "channel_read",
                    "list_tasks", "get_task", "read_task_run", "propose_task", "propose_task_change"));
    // The set folds repeats together: it shows which categories occur, not how many tools each
    // has.
    std::set<std::string> categories;
    for (const auto& d : dispatcher.definitions()) categories.insert(d.category);
    EXPECT_EQ(categories,
              (std::set<std::string>{"filesystem", "codebase", "diagnostics", "shell", "git", "memory", "tasks"}));
}

TEST(ToolDispatcher, DoorsAreKeptForTheirLibraries) {
    auto conversations = std::make_shared<testing::FakeConversationsDoor>();
    auto stats = std::make_shared<testing::FakeStatsDoor>();
    auto studio = std::make_shared<testing::FakeStudioDoor>();
    auto scripts = std::make_shared<testing::FakeScriptsDoor>();
    auto api = std::make_shared<testing::FakeProjectApiDoor>();
    ToolDispatcher dispatcher(ToolContext("/p"));
    // Each setter returns the dispatcher, so the calls can be chained.
    dispatcher.with_conversations(conversations)
        .with_stats(stats)
        .with_studio(studio)
        .with_scripts(scripts)
        .with_project_api(api);
    // Comparing shared pointers compares addresses, so the dispatcher must hold the very object it
    // was given.
    EXPECT_EQ(dispatcher.doors().conversations, conversations);
    EXPECT_EQ(dispatcher.doors().stats, stats);
    EXPECT_EQ(dispatcher.doors().studio, studio);
    EXPECT_EQ(dispatcher.doors().scripts, scripts);
    EXPECT_EQ(dispatcher.doors().project_api, api);
}

TEST(DoorDoubles, RecordCallsAndAnswerWhatWasScripted) {
    testing::FakeProjectApiDoor api;
    // A double is scripted by operation name before the call, and the value given here is what the
    // call of that name answers.
    api.answer("status", nlohmann::json{{"on", true}});
    EXPECT_EQ(api.status("/p"), nlohmann::json({{"on", true}}));
    // A call with no script gives an error that names the operation instead of crashing, and it's
    // recorded all the same: calls() holds two entries below.
    auto unscripted = api.call("/p", "GET", "/x", std::nullopt, std::nullopt);
    ASSERT_FALSE(unscripted);
    EXPECT_EQ(unscripted.error().message, "no answer scripted for call");
    ASSERT_EQ(api.calls().size(), 2u);
    EXPECT_EQ(api.calls()[0].operation, "status");
    EXPECT_EQ(api.calls()[0].workspace_root, "/p");
    // Absent optional arguments are recorded as null, so the request has the same keys whether or
    // not they were passed.
    EXPECT_EQ(api.calls()[1].request,
              nlohmann::json({{"method", "GET"}, {"path", "/x"}, {"body", nullptr}, {"as", nullptr}}));

    testing::FakeConversationsDoor conversations;
    conversations.answer("search_messages", nlohmann::json::array({{{"id", "m1"}}, {{"id", "m2"}}}));
    // A scripted null means the message wasn't found: the call succeeds and holds an empty
    // optional, which differs from a failure.
    conversations.answer("read_message", nullptr);
    conversations.answer("conversation_title", fail(Error::Kind::Other, "database is locked"));
    auto found = conversations.search_messages("/p", "needle", 5);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->size(), 2u);
    auto message = conversations.read_message("/p", "m9");
    ASSERT_TRUE(message);
    EXPECT_FALSE(message->has_value());
    // This operation returns a plain optional, so the scripted failure shows up as no title and
    // its text is lost.
    EXPECT_EQ(conversations.conversation_title("/p", "c1"), std::nullopt);
    EXPECT_EQ(conversations.calls()[0].request, nlohmann::json({{"query", "needle"}, {"limit", 5}}));

    testing::FakeStudioDoor studio;
    studio.answer("ask", fail(Error::Kind::Other, "The Studio did not answer within 30s"));
    // ask, by contrast, returns a result, so the scripted message gets through unchanged.
    EXPECT_EQ(studio.ask("switch_studio", {{"to", "code"}}, ToolContext("/p")).error().message,
              "The Studio did not answer within 30s");
}

TEST(PercentEncode, KeepsUnreservedBytesOnly) {
    // Works byte by byte: "ä" is two bytes in UTF-8 and becomes two escapes, with uppercase hex
    // digits. Since "/" is escaped too, this fits a single path segment or query value, not a
    // whole path. "%" becomes "%25", so text that is already encoded would be encoded a second
    // time.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"Az09-._~", "Az09-._~"}, {"a b/c?d=e&f", "a%20b%2Fc%3Fd%3De%26f"}, {"ä", "%C3%A4"}, {"%", "%25"},
    };
    for (const auto& [text, encoded] : cases) EXPECT_EQ(percent_encode(text), encoded) << text;
}

// ---- the shared parameter reader ----

struct Sample {
    std::string name;
    std::vector<std::string> items;
    std::optional<std::uint64_t> limit;
    bool flag = false;
};

Result<Sample> read_sample(const nlohmann::json& args) {
    // The list of names also sets the order for arguments sent as an array: ["n",["a"],3,true]
    // fills name, items, limit and flag in turn. "Sample" is the word that appears in "expected
    // struct Sample".
    const auto reader = QV_TRY(ParamReader::open(args, "Sample", {"name", "items", "limit", "flag"}));
    Sample s;
    s.name = QV_TRY(reader.required<std::string>("name", decode_string));
    // The default stands in for a missing member only. An explicit null is still decoded and
    // refused with "expected a sequence".
    s.items = QV_TRY(reader.or_default<std::vector<std::string>>("items", decode_string_list, {}));
    // Here null and a missing member both mean no value, unlike with or_default above.
    s.limit = QV_TRY(reader.optional<std::uint64_t>("limit", decode_u64));
    s.flag = QV_TRY(reader.or_default<bool>("flag", decode_bool, false));
    return s;
}

TEST(ParamReader, RefusalsSpeakTheSharedSentences) {
    // Nothing is converted on the quiet: the text "100" isn't accepted as a number. The last row
    // has five values for four names, and surplus values are refused by count.
    const std::pair<const char*, std::string> cases[] = {
        {R"({})", "missing field `name`"},
        {R"({"name":5})", "invalid type: integer `5`, expected a string"},
        {R"({"name":null})", "invalid type: null, expected a string"},
        {R"({"name":"n","items":null})", "invalid type: null, expected a sequence"},
        {R"({"name":"n","items":"a"})", "invalid type: string \"a\", expected a sequence"},
        {R"({"name":"n","items":["a",true]})", "invalid type: boolean `true`, expected a string"},
        {R"({"name":"n","limit":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"name":"n","limit":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"name":"n","limit":"100"})", "invalid type: string \"100\", expected u64"},
        {R"({"name":"n","flag":{}})", "invalid type: map, expected a boolean"},
        {R"("text")", "invalid type: string \"text\", expected struct Sample"},
        {R"(null)", "invalid type: null, expected struct Sample"},
        {R"(7)", "invalid type: integer `7`, expected struct Sample"},
        {R"(["n",[],null,false,"extra"])", "invalid length 5, expected fewer elements in array"},
    };
    for (const auto& [text, message] : cases) {
        auto read = read_sample(nlohmann::json::parse(text));
        // ASSERT, because the lines after it read error(), which makes sense only for a refused
        // value.
        ASSERT_FALSE(read) << text;
        EXPECT_EQ(read.error().kind, Error::Kind::InvalidInput);
        EXPECT_EQ(read.error().message, "Invalid parameters: " + message) << text;
    }
}

TEST(ParamReader, ObjectsAndPositionalArrays) {
    // Both spellings must give the same struct. The object may carry an unknown member, whereas a
    // surplus array value is an error.
    for (const char* text :
         {R"({"name":"n","items":["a"],"limit":3,"flag":true,"unknown":1})", R"(["n",["a"],3,true])"}) {
        auto read = read_sample(nlohmann::json::parse(text));
        ASSERT_TRUE(read) << read.error().display();
        EXPECT_EQ(read->name, "n");
        EXPECT_THAT(read->items, ElementsAre("a"));
        EXPECT_EQ(read->limit, 3u);
        EXPECT_TRUE(read->flag);
    }
    // A short array is fine as long as the required values are there; the fields after its end
    // count as missing.
    auto short_array = read_sample(nlohmann::json::parse(R"(["n"])"));
    ASSERT_TRUE(short_array);
    EXPECT_TRUE(short_array->items.empty());
    EXPECT_FALSE(short_array->limit);
    auto null_limit = read_sample(nlohmann::json::parse(R"({"name":"n","limit":null})"));
    ASSERT_TRUE(null_limit);
    EXPECT_FALSE(null_limit->limit);

    // The last argument lets null pass as arguments without members. In read_sample, which leaves
    // it out, null is refused. find answers a null pointer for a name that isn't there.
    auto empty = ParamReader::open(nullptr, "Sample", {"name"}, true);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->find("name"), nullptr);
}

TEST(ParamReader, ArgumentTextRefusesRepeatedMembers) {
    // A plain nlohmann::json parse keeps just one of two members with the same name, so the repeat
    // must be caught during parsing; afterwards nothing would show that "ls" and "rm" were both
    // sent.
    auto repeated = parse_tool_args(R"({"command":"ls","command":"rm"})");
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().display(), "Invalid argument: Invalid parameters: duplicate field `command`");
    auto broken = parse_tool_args("{\"command\":");
    ASSERT_FALSE(broken);
    // Only the prefix is fixed for broken JSON; the wording after it is left open.
    EXPECT_TRUE(broken.error().message.starts_with("Invalid parameters: ")) << broken.error().message;
    auto fine = parse_tool_args(R"({"command":"ls"})");
    ASSERT_TRUE(fine);
    EXPECT_EQ((*fine)["command"], "ls");
}

}  // namespace
}  // namespace quorvane::agent_tools
