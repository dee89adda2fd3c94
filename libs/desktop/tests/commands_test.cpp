// The dispatcher: exact names, argument reading in table order with the
// page's failure texts, plugged-in bodies, task answers.
#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "quorvane/desktop/commands/command_host.hpp"
#include "quorvane/desktop/commands/dispatcher.hpp"

namespace quorvane::desktop {
namespace {

// Dispatches one call and waits for its answer (task rows answer later).
struct Called {
    // False when no command has that exact name; answer is then left empty.
    bool handled = false;
    std::optional<NativeAnswer> answer;
};

// The answer callback owns a reference to the promise, so a task that answers from another thread
// still has somewhere to put its value.
Called call(CommandHost& host, std::string command, CallPayload payload) {
    auto promise = std::make_shared<std::promise<NativeAnswer>>();
    auto future = promise->get_future();
    NativeCall native;
    native.command = std::move(command);
    native.payload = std::move(payload);
    native.host = &host;
    native.answer = std::make_shared<AnswerSlot>([promise](NativeAnswer a) { promise->set_value(std::move(a)); });
    Called result;
    result.handled = dispatch_native_command(std::move(native));
    // Only a handled call is waited for. The local promise keeps the shared state alive, so get()
    // on a call nobody answers would block forever instead of throwing a broken-promise error.
    if (result.handled) result.answer = future.get();
    return result;
}

// Text that does not parse marks the test as failed but still dispatches an empty payload, so the
// caller gets a Called to look at either way.
Called call(CommandHost& host, std::string command, std::string_view args_json) {
    auto payload = parse_call_payload(args_json);
    EXPECT_TRUE(payload) << args_json;
    return call(host, std::move(command), payload ? std::move(*payload) : CallPayload{});
}

// Returns the failure text for comparison. A missing answer becomes "(no answer)", so the caller's
// comparison fails with readable text instead of reading an empty optional. When the answer turns
// out to be a success, its JSON is printed.
std::string failure_of(const Called& called) {
    EXPECT_TRUE(called.handled);
    if (!called.answer) return "(no answer)";
    EXPECT_EQ(called.answer->kind, NativeAnswer::Kind::Failure) << called.answer->json_text;
    return called.answer->failure;
}

// Gives each test a fresh host whose default states are registered. Tests about missing states
// build a bare CommandHost instead.
struct HostWithStates : ::testing::Test {
    HostWithStates() { register_default_states(host.states()); }
    CommandHost host;
};

TEST_F(HostWithStates, NamesMatchExactlyAndUnknownOnesAreLeftToTheCaller) {
    // Near misses of real names: other capitals, a trailing space, a bare prefix such as "pixels"
    // and the empty name. None may be trimmed, folded or completed into a match.
    for (std::string name : {"Local_token", "local_token ", "composer_list", "pixels", "", "LOCAL_TOKEN"}) {
        auto called = call(host, name, "{}");
        EXPECT_FALSE(called.handled) << name;
    }
    EXPECT_EQ(unknown_command_message("Local_token"), "Command Local_token not found");
    std::size_t tasks = 0;
    // The comparison adds 1 for each task row and 0 for the others. Adding or removing a command
    // changes the 36 below, and moving one to or from a task changes the 13.
    for (const auto& info : native_commands()) tasks += info.runs == CommandRuns::Task;
    EXPECT_EQ(native_commands().size(), 36u);
    EXPECT_EQ(tasks, 13u);
}

// One table row: the command, its arguments as JSON text, and the exact failure expected.
struct ArgCase {
    std::string command;
    std::string args;
    std::string failure;
};

// No body is plugged in here, so a call whose arguments all read well ends in "... is not built
// yet". The rows use that text as proof that reading got past the last argument, while any other
// text shows which argument stopped it and why.
TEST_F(HostWithStates, ArgumentsAreReadInTableOrderAndTheFirstFailureIsAnswered) {
    // The order of keys in the text does not matter: {"keep":"true","id":1} reads id first,
    // accepts 1, then refuses the string given for keep. An array such as [1,2] has no keys, so
    // runId counts as missing. 4294967296 is 2 to the power 32, one more than a u32 holds. In the
    // bridged row with three bad fields the answer is about api_key's 2, although model_id is
    // written first. A struct may also come as an array, but its length must fit: area [0,0,1] is
    // refused, [0,0,1,1] is accepted.
    const std::vector<ArgCase> cases{
        {"composer_get_flow", R"({})",
         "invalid args `id` for command `composer_get_flow`: command composer_get_flow missing required key id"},
        {"composer_get_flow", R"({"id":null})",
         "invalid args `id` for command `composer_get_flow`: invalid type: null, expected a string"},
        {"composer_stop_flow_run", R"([1,2])",
         "invalid args `runId` for command `composer_stop_flow_run`: command composer_stop_flow_run missing required key runId"},
        {"recorder_file_close", R"({"id":-1,"keep":true})",
         "invalid args `id` for command `recorder_file_close`: invalid value: integer `-1`, expected u64"},
        {"recorder_file_close", R"({"id":1.5,"keep":true})",
         "invalid args `id` for command `recorder_file_close`: invalid type: floating point `1.5`, expected u64"},
        {"recorder_file_close", R"({"keep":"true","id":1})",
         "invalid args `keep` for command `recorder_file_close`: invalid type: string \"true\", expected a boolean"},
        {"pixels_filter",
         R"({"handle":1,"filter":"blur","params":{},"area":{"x":0,"y":0,"w":1,"h":1},"proxyEdge":4294967296})",
         "invalid args `proxyEdge` for command `pixels_filter`: invalid value: integer `4294967296`, expected u32"},
        {"pixels_filter", R"({"handle":1,"filter":"blur","params":{},"area":{"x":0,"y":0,"w":1}})",
         "invalid args `area` for command `pixels_filter`: missing field `h`"},
        {"pixels_filter", R"({"handle":1,"filter":"blur","params":{},"area":{"x":0,"y":-2,"w":1,"h":1}})",
         "invalid args `area` for command `pixels_filter`: invalid value: integer `-2`, expected u32"},
        {"pixels_filter", R"({"handle":1,"filter":"blur","params":{},"area":[0,0,1]})",
         "invalid args `area` for command `pixels_filter`: invalid length 3, expected struct Rect with 4 elements"},
        {"pixels_filter", R"({"handle":1,"filter":"blur","params":{},"area":[0,0,1,-1]})",
         "invalid args `area` for command `pixels_filter`: invalid value: integer `-1`, expected u32"},
        {"composer_start_flow_run", R"({"definition":{},"input":"go","onEvent":{"__channel":3},"memory":{}})",
         "invalid args `memory` for command `composer_start_flow_run`: missing field `token`"},
        {"composer_start_flow_run",
         R"({"definition":{},"input":"go","onEvent":{"__channel":3},"memory":{"token":"a","token":"b"}})",
         "invalid args `memory` for command `composer_start_flow_run`: duplicate field `token`"},
        {"composer_start_flow_run", R"({"definition":{},"input":"go","onEvent":{"__channel":3},"relay":5})",
         "invalid args `relay` for command `composer_start_flow_run`: invalid type: integer `5`, expected struct RelayOpts"},
        {"composer_start_flow_run", R"({"definition":{},"input":"go","onEvent":{"__channel":3},"bridged":[]})",
         "invalid args `bridged` for command `composer_start_flow_run`: invalid type: sequence, expected a map"},
        {"composer_start_flow_run",
         R"({"definition":{},"input":"go","onEvent":{"__channel":3},"bridged":{"acp:codex:x":{"base_url":"u","api_key":"k"}}})",
         "invalid args `bridged` for command `composer_start_flow_run`: missing field `model_id`"},
        {"composer_start_flow_run", R"({"definition":{},"input":"go","onEvent":{"__channel":3},"bridged":{"m":null}})",
         "invalid args `bridged` for command `composer_start_flow_run`: invalid type: unit value, expected struct BridgedModel"},
        {"composer_start_flow_run",
         R"({"definition":{},"input":"go","onEvent":{"__channel":3},"bridged":{"m":["u","k"]}})",
         "invalid args `bridged` for command `composer_start_flow_run`: invalid length 2, expected struct BridgedModel with 3 elements"},
        {"composer_start_flow_run",
         R"({"definition":{},"input":"go","onEvent":{"__channel":3},"bridged":{"m":["u","k","i","x"]}})",
         "invalid args `bridged` for command `composer_start_flow_run`: invalid length 4, expected fewer elements in array"},
        {"composer_start_flow_run",
         R"({"definition":{},"input":"go","onEvent":{"__channel":3},"bridged":{"m":{"model_id":1,"base_url":null,"api_key":2}}})",
         "invalid args `bridged` for command `composer_start_flow_run`: invalid type: integer `2`, expected a string"},
        {"composer_start_flow_run",
         R"({"definition":{},"input":"go","onEvent":{"__channel":3},"bridged":{"m":{"model_id":"i","base_url":null,"api_key":"k"}}})",
         "invalid args `bridged` for command `composer_start_flow_run`: invalid type: unit value, expected a string"},
        {"composer_start_flow_run", R"({"definition":{},"input":"go","onEvent":7})",
         "invalid args `onEvent` for command `composer_start_flow_run`: invalid type: integer `7`, expected a channel "
         "reference {\"__channel\": n}"},
        // Optional arguments: null and absent are "not given"; the body is reached.
        {"pixels_filter",
         R"({"handle":1,"filter":"blur","params":{},"area":{"x":0,"y":0,"w":1,"h":1},"proxyEdge":null})",
         "pixels_filter is not built yet"},
        {"pixels_filter", R"({"handle":1,"filter":"blur","params":{},"area":[0,0,1,1]})",
         "pixels_filter is not built yet"},
        {"composer_start_flow_run",
         R"({"definition":{},"input":"go","onEvent":{"__channel":3},"relay":null,"memory":{"token":"t","sleepModel":null},"bridged":{}})",
         "composer_start_flow_run is not built yet"},
        {"composer_list_flows", R"("anything")", "composer_list_flows is not built yet"},
    };
    // The command and arguments are printed with a mismatch, since all rows share this one check.
    for (const auto& c : cases)
        EXPECT_EQ(failure_of(call(host, c.command, c.args)), c.failure) << c.command << " " << c.args;
}

// A bytes payload has no keys to look up. Commands that read a key fail on their first one, while
// commands that read none run as usual.
TEST_F(HostWithStates, ABytesPayloadFailsEveryKeyReadingCommandButNotTheOthers) {
    CallPayload bytes;
    bytes.value = Bytes{1, 2, 3};
    EXPECT_EQ(failure_of(call(host, "open_external", bytes)),
              "invalid args `url` for command `open_external`: command open_external expected a value for key url but "
              "the IPC call used a bytes payload");
    EXPECT_EQ(failure_of(call(host, "save_download", bytes)),
              "invalid args `filename` for command `save_download`: command save_download expected a value for key "
              "filename but the IPC call used a bytes payload");
    EXPECT_EQ(failure_of(call(host, "composer_list_flows", bytes)), "composer_list_flows is not built yet");
    // Reads no argument, so the bytes are ignored and it gives its normal JSON answer.
    auto supported = call(host, "recorder_supported", bytes);
    ASSERT_TRUE(supported.answer);
    EXPECT_EQ(supported.answer->json_text, R"({"supported":true,"reason":null,"how":"webview"})");
}

// Uses a bare host on purpose, without the fixture's states. The failure names the state and not
// only the command: update_check asks for `pending`.
TEST(Dispatcher, AStateThatWasNeverRegisteredIsNamedInTheFailure) {
    CommandHost host;
    EXPECT_EQ(failure_of(call(host, "local_token", "{}")),
              "command local_token needs the state `token`, which was not registered before the command was used");
    EXPECT_EQ(failure_of(call(host, "update_check", "{}")),
              "command update_check needs the state `pending`, which was not registered before the command was used");
}

TEST_F(HostWithStates, PluggedBodiesAnswerJsonBytesOrTheirRowsTaskFailure) {
    // The handle arrives already read as an unsigned 64-bit number, so the body compares it
    // directly: 7 answers true.
    host.bodies().pixels_release = [](pixels::PixelSessions&, std::uint64_t handle) {
        return json_answer(Json(handle == 7));
    };
    // Takes the whole call rather than read arguments, because its input is the raw payload. The
    // bytes 9, 8, 7 must come back unchanged and as a Bytes answer, not as JSON.
    host.bodies().pixels_heal = [](CommandHost&, const NativeCall& c) {
        return bytes_answer(c.payload.is_bytes() ? *c.payload.bytes() : Bytes{});
    };
    // The exception crosses two steps: run_blocking catches it and hands back its message as an
    // error, then the body throws that message again. The dispatcher puts the command's own task
    // failure text in front, giving "machine sample task failed: no sensors".
    host.bodies().machine_sample = [](CommandHost& h, machine::MachineState&) -> CommandOutcome {
        auto done = h.runtime().run_blocking([]() -> int { throw std::runtime_error("no sensors"); });
        if (!done) throw std::runtime_error(done.error().message);
        return json_answer(Json(*done));
    };
    // These two bytes are not valid UTF-8, so the value can be built but not written out as JSON.
    // The call must end in a failure rather than an escaped exception, and this command adds no
    // text of its own in front.
    host.bodies().composer_list_components = [] { return json_answer(Json(std::string("\xff\xfe"))); };

    EXPECT_EQ(call(host, "pixels_release", R"({"handle":7})").answer->json_text, "true");
    CallPayload raw;
    raw.value = Bytes{9, 8, 7};
    auto healed = call(host, "pixels_heal", raw);
    ASSERT_EQ(healed.answer->kind, NativeAnswer::Kind::Bytes);
    EXPECT_EQ(healed.answer->bytes, (Bytes{9, 8, 7}));
    EXPECT_EQ(failure_of(call(host, "machine_sample", "{}")), "machine sample task failed: no sensors");
    EXPECT_TRUE(failure_of(call(host, "composer_list_components", "{}")).starts_with("invalid UTF-8 byte"));
}

// The first call cannot finish until the second has answered. If the calls ran one after the
// other, this test would hang rather than fail.
TEST_F(HostWithStates, TaskCallsRunConcurrentlyAndMayAnswerOutOfOrder) {
    std::latch second_answered(1);
    std::vector<std::string> order;
    std::mutex order_mutex;
    // The body captures the latch by reference, so the locals must outlive both tasks; wait_idle
    // below sees to that.
    host.bodies().composer_run_flow = [&](CommandHost&, ComposerRunFlowArgs run) {
        if (run.input == "first") second_answered.wait();
        return json_answer(Json(run.input));
    };
    auto record = [&](std::string id) {
        // The id is captured by value because record's parameter is gone by the time the answer
        // arrives. The rest is captured by reference.
        return std::make_shared<AnswerSlot>([&, id](NativeAnswer) {
            std::lock_guard lock(order_mutex);
            order.push_back(id);
            // Counted down only after "second" has been pushed, and under the mutex, so "first"
            // cannot get into the list ahead of it.
            if (id == "second") second_answered.count_down();
        });
    };
    // Builds the calls by hand instead of using call(), which would wait for the first answer
    // before sending the second and so never return.
    for (std::string input : {"first", "second"}) {
        NativeCall native;
        native.command = "composer_run_flow";
        native.payload.value = Json{{"definition", Json::object()}, {"input", input}};
        native.host = &host;
        native.answer = record(input);
        ASSERT_TRUE(dispatch_native_command(std::move(native)));
    }
    // Both answers must be in before order is read, as the check below does not take the mutex.
    host.runtime().wait_idle();
    EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
}

TEST(CallPayload, RepeatedMembersAreListedByPointerAndTheLastValueIsKept) {
    auto payload = parse_call_payload(R"({"a":{"x/y":1,"x/y":2},"b":[{"c":1,"c":2}],"a2":3})");
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->json()->at("a").at("x/y"), 2);
    EXPECT_EQ(payload->repeated_members, (std::vector<std::string>{"/a/x~1y", "/b/*/c"}));
    // 200 nested arrays go beyond the limit of 128 levels, so the parse is refused even though the
    // brackets match.
    std::string deep(200, '[');
    EXPECT_FALSE(parse_call_payload(deep + std::string(200, ']')));
}

TEST(CallPayload, ReadsWhatJsonAllowsAndSaysWhyNot) {
    // Columns count characters from 1 and point at the one where reading stopped. In "[1,]" that
    // is the closing bracket, column 4; in "[1e999]" it is the last digit, column 6. Input that
    // ends too soon gives the last column read: 5 for the five characters of the cut-short object,
    // 0 for empty text.
    const struct {
        const char* name;
        std::string text;
        std::string value;  // the value kept, compact; empty when refused
        std::string message;
    } cases[] = {
        {"members keep their order", R"({"b":1,"a":[true,null,-0,1.5,"x"]})", R"({"b":1,"a":[true,null,0,1.5,"x"]})",
         ""},
        {"a repeated member keeps its first place", R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})", ""},
        {"a byte order mark before the value", "\xEF\xBB\xBF{\"a\":1}", R"({"a":1})", ""},
        {"white space around the value", " \n[1] \t", "[1]", ""},
        {"128 levels", std::string(128, '[') + std::string(128, ']'), "", ""},
        {"129 levels", std::string(129, '[') + std::string(129, ']'), "",
         "recursion limit exceeded: more than 128 nested arrays or objects"},
        {"cut short", R"({"a":)", "", "EOF while parsing a value at line 1 column 5"},
        {"a trailing comma", "[1,]", "", "trailing comma at line 1 column 4"},
        {"text after the value", "{} x", "", "trailing characters at line 1 column 4"},
        {"a number too large", "[1e999]", "", "number out of range at line 1 column 6"},
        {"a lone surrogate", R"(["\ud800"])", "", "lone leading surrogate in hex escape at line 1 column 8"},
        {"nothing", "", "", "EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& c : cases) {
        auto payload = parse_call_payload(c.text);
        // A row with a message expects a refusal, and one without expects success.
        if (!c.message.empty()) {
            ASSERT_FALSE(payload) << c.name;
            EXPECT_EQ(payload.error().message, c.message) << c.name;
            EXPECT_EQ(payload.error().kind, Error::Kind::Parse) << c.name;
            continue;
        }
        ASSERT_TRUE(payload) << c.name << ": " << payload.error().message;
        // The row with 128 levels leaves both value and message empty: it must parse, but its
        // value is not compared.
        if (!c.value.empty()) {
            EXPECT_EQ(payload->json()->dump(), c.value) << c.name;
        }
    }
}

}  // namespace
}  // namespace quorvane::desktop
