// The scripts area's rules: output cleaning and address detection, drafts
// and placeholders, package managers, the output ring, and the agents' door
// (the user's scripts stay the user's; a value stays one word).
#include <gtest/gtest.h>

#include <fstream>

#include "quorvane/core/bus.hpp"
#include "quorvane/server/scripts/output.hpp"
#include "quorvane/server/scripts/packages.hpp"
#include "quorvane/server/scripts/runner.hpp"
#include "quorvane/server/scripts/saved.hpp"
#include "quorvane/server/scripts/tools_door.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace quorvane::server::scripts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ScriptOutput, CleaningKeepsWhatATerminalShows) {
    // Each pair is raw output and the text kept from it. A carriage return starts the line over,
    // so 10%, 50%, 100% leaves only 100%, while one right before a line feed is just a line end.
    // Clearing the screen or moving the cursor to column 1 becomes a line break; a move to column
    // 7 leaves nothing. Colours and window titles vanish, and a byte that is not UTF-8 becomes the
    // replacement character U+FFFD.
    const std::pair<std::string, std::string> cases[] = {
        {"\x1b[32mgreen\x1b[0m", "green"},
        {"10%\r50%\r100%\n", "100%\n"},
        {"line\r\n", "line\n"},
        {"a\x1b[2Jb", "a\nb"},
        {"a\x1b[5;1Hb", "a\nb"},
        {"a\x1b[5;7Hb", "ab"},
        {"\x1b]0;title\x07text", "text"},
        {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& [raw, plain] : cases) EXPECT_EQ(plain_output_lines(raw), plain) << raw;
}

TEST(ScriptOutput, FirstCompleteLocalAddressIsReportedOnce) {
    UrlScan scan;
    EXPECT_FALSE(scan_for_url(scan, "  Local: http://local"));
    EXPECT_EQ(scan_for_url(scan, "host:5173/\n"), "http://localhost:5173/");
    // This scan has already reported its address, so a second one yields nothing.
    EXPECT_FALSE(scan_for_url(scan, "http://localhost:9/\n"));

    UrlScan rewritten;
    EXPECT_EQ(scan_for_url(rewritten, "on http://0.0.0.0:3000/app. ok"), "http://localhost:3000/app");
    UrlScan coloured;
    // The bold codes sit in the middle of the address and have to be removed before matching, or
    // the port would be lost.
    EXPECT_EQ(scan_for_url(coloured, "http://localhost:\x1b[1m4000\x1b[22m/\n"), "http://localhost:4000/");
    UrlScan elsewhere;
    EXPECT_FALSE(scan_for_url(elsewhere, "http://example.com:80/\n"));
    UrlScan late;
    // One piece longer than the limit uses the scan up, so even a proper local address afterwards
    // is ignored.
    EXPECT_FALSE(scan_for_url(late, std::string(kUrlScanLimit + 1, 'x')));
    EXPECT_FALSE(scan_for_url(late, "http://localhost:1/\n"));
}

TEST(SavedRules, DraftChecksNormaliseOrRefuse) {
    const auto check = [](std::string title, std::string command, std::optional<std::string> dir) {
        Draft draft;
        draft.title = std::move(title);
        draft.command = std::move(command);
        draft.dir = std::move(dir);
        return check_draft(draft);
    };
    // The title is trimmed on both sides, but the command loses only its trailing blanks and keeps
    // its leading ones. The folder is trimmed, its backslashes become slashes and its outer
    // slashes go, so " /src\app/ " ends as src/app.
    auto ok = check("  t  ", "  npm test  ", " /src\\app/ ");
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->title, "t");
    EXPECT_EQ(ok->command, "  npm test");
    EXPECT_EQ(ok->dir, "src/app");
    // A title of blanks counts as empty, and 121 letters is one past the limit; both get the same
    // message.
    EXPECT_EQ(check("   ", "x", {}).error().message, "a title is needed, at most 120 letters");
    EXPECT_EQ(check(std::string(121, 'a'), "x", {}).error().message, "a title is needed, at most 120 letters");
    EXPECT_EQ(check("t", " \n ", {}).error().message, "a command is needed, at most 16384 bytes");
    // Each pair is the folder as given and as the message shows it, with backslashes turned into
    // slashes. A leading backslash is refused although the leading slash above was dropped, and
    // ./src is refused although it stays inside the project.
    for (const auto& [dir, shown] : std::vector<std::pair<std::string, std::string>>{
             {"../x", "../x"}, {"C:\\x", "C:/x"}, {"\\src", "/src"}, {"./src", "./src"}}) {
        EXPECT_EQ(check("t", "x", dir).error().message, "the folder " + shown + " is not inside the project") << dir;
    }
    EXPECT_TRUE(check("t", "x", "a//b"));
}

// A draft's members written out, to compare readings.
nlohmann::ordered_json draft_members(const Draft& d) {
    using J = nlohmann::ordered_json;
    // An unset optional is written as null, so the expected texts can tell it from an empty string
    // or from false.
    const auto text = [](const std::optional<std::string>& v) { return v ? J(*v) : J(); };
    const auto flag = [](const std::optional<bool>& v) { return v ? J(*v) : J(); };
    J params;
    if (d.params) {
        // Params that were given but are empty must come out as {} and not null, hence the
        // explicit object before the loop.
        params = J::object();
        for (const auto& [k, v] : *d.params) params[k] = v;
    }
    // ordered_json keeps the members in the order listed here, and the expected texts are compared
    // letter by letter, so changing this order breaks every "ok" case.
    return {{"id", text(d.id)},
            {"title", d.title},
            {"command", d.command},
            {"shell", d.shell ? J(std::string(shell_name(*d.shell))) : J()},
            {"description", text(d.description)},
            {"dir", text(d.dir)},
            {"params", params},
            {"dangerous", flag(d.dangerous)},
            {"agents_may_run", flag(d.agents_may_run)}};
}

// The same draft is read in two ways: from its text, where an error can name a line and column,
// and from JSON that is already parsed, where no position is left to report.
TEST(SavedRules, DraftsAnswerEachTextWithTheDraftOrItsRefusal) {
    struct Case {
        const char* text;
        std::string placed;
        std::string unplaced;
    };
    // A refusal becomes its kind as a number followed by its message, so one string comparison
    // checks both; a draft becomes "ok" and its members.
    const auto answer = [](const Result<Draft>& read) -> std::string {
        if (!read) return std::to_string(static_cast<int>(read.error().kind)) + " " + read.error().message;
        return "ok " + draft_members(*read).dump();
    };
    // The two readings differ in more than the position. With title given twice the text reader
    // refuses at the second key, while the parsed value holds just the last one, "u". An array of
    // four elements is too short for the text reader, but the other fills the rest with null and
    // complains only when a required member is missing. Null is accepted for the optional members
    // except params, which must be a map if present. A tenth array element is refused by both.
    const Case cases[] = {
        {R"({"agents_may_run":true,"dangerous":false,"params":{"b":"2","a":"1"},"dir":"d","description":"x","shell":"powershell","command":"c","title":"t","id":"i"})",
         "ok {\"id\":\"i\",\"title\":\"t\",\"command\":\"c\",\"shell\":\"powershell\",\"description\":\"x\",\"dir\":\"d\",\"params\":{\"a\":\"1\",\"b\":\"2\"},\"dangerous\":false,\"agents_may_run\":true}",
         "ok {\"id\":\"i\",\"title\":\"t\",\"command\":\"c\",\"shell\":\"powershell\",\"description\":\"x\",\"dir\":\"d\",\"params\":{\"a\":\"1\",\"b\":\"2\"},\"dangerous\":false,\"agents_may_run\":true}"},
        {R"({"title":"t","command":"c","id":null,"shell":null,"description":null,"dir":null,"dangerous":null,"agents_may_run":null})",
         "ok {\"id\":null,\"title\":\"t\",\"command\":\"c\",\"shell\":null,\"description\":null,\"dir\":null,\"params\":null,\"dangerous\":null,\"agents_may_run\":null}",
         "ok {\"id\":null,\"title\":\"t\",\"command\":\"c\",\"shell\":null,\"description\":null,\"dir\":null,\"params\":null,\"dangerous\":null,\"agents_may_run\":null}"},
        {R"({"command":"c"})", "1 missing field `title` at line 1 column 15", "1 missing field `title`"},
        {R"({"title":"t"})", "1 missing field `command` at line 1 column 13", "1 missing field `command`"},
        {R"({"title":null,"command":"c"})", "1 title: invalid type: null, expected a string at line 1 column 13",
         "1 title: invalid type: null, expected a string"},
        {R"({"id":1,"title":"t","command":"c"})",
         "1 id: invalid type: integer `1`, expected a string at line 1 column 7",
         "1 id: invalid type: integer `1`, expected a string"},
        {R"({"title":"t","command":"c","shell":"zsh"})",
         "1 shell: unknown variant `zsh`, expected one of `bash`, `powershell`, `cmd`, `sh` at line 1 column 40",
         "1 shell: unknown variant `zsh`, expected one of `bash`, `powershell`, `cmd`, `sh`"},
        {R"({"title":"t","command":"c","shell":1})",
         "1 shell: invalid type: integer `1`, expected enum Shell at line 1 column 36",
         "1 shell: invalid type: integer `1`, expected enum Shell"},
        {R"({"title":"t","command":"c","params":null})",
         "1 params: invalid type: null, expected a map at line 1 column 40",
         "1 params: invalid type: null, expected a map"},
        {R"({"title":"t","command":"c","params":[]})",
         "1 params: invalid type: sequence, expected a map at line 1 column 36",
         "1 params: invalid type: sequence, expected a map"},
        {R"({"title":"t","command":"c","params":{"a":1}})",
         "1 params.a: invalid type: integer `1`, expected a string at line 1 column 42",
         "1 params.a: invalid type: integer `1`, expected a string"},
        {R"({"title":"t","command":"c","dangerous":"no"})",
         "1 dangerous: invalid type: string \"no\", expected a boolean at line 1 column 43",
         "1 dangerous: invalid type: string \"no\", expected a boolean"},
        {R"({"title":"t","command":"c","agents_may_run":0})",
         "1 agents_may_run: invalid type: integer `0`, expected a boolean at line 1 column 45",
         "1 agents_may_run: invalid type: integer `0`, expected a boolean"},
        {R"({"title":"t","title":"u","command":"c"})", "1 duplicate field `title` at line 1 column 20",
         "ok {\"id\":null,\"title\":\"u\",\"command\":\"c\",\"shell\":null,\"description\":null,\"dir\":null,\"params\":null,\"dangerous\":null,\"agents_may_run\":null}"},
        {R"([null,"t","c","sh"])", "1 invalid length 4, expected struct Draft with 9 elements at line 1 column 19",
         "ok {\"id\":null,\"title\":\"t\",\"command\":\"c\",\"shell\":\"sh\",\"description\":null,\"dir\":null,\"params\":null,\"dangerous\":null,\"agents_may_run\":null}"},
        {R"([null,"t","c","sh",null,null,{},true,false])",
         "ok {\"id\":null,\"title\":\"t\",\"command\":\"c\",\"shell\":\"sh\",\"description\":null,\"dir\":null,\"params\":{},\"dangerous\":true,\"agents_may_run\":false}",
         "ok {\"id\":null,\"title\":\"t\",\"command\":\"c\",\"shell\":\"sh\",\"description\":null,\"dir\":null,\"params\":{},\"dangerous\":true,\"agents_may_run\":false}"},
        {R"(["i","t"])", "1 invalid length 2, expected struct Draft with 9 elements at line 1 column 9",
         "1 missing field `command`"},
        {R"([1,"t","c"])", "1 [0]: invalid type: integer `1`, expected a string at line 1 column 2",
         "1 id: invalid type: integer `1`, expected a string"},
        {R"([null,"t","c",null,null,null,null,null,null,null])", "1 trailing characters at line 1 column 45",
         "1 trailing characters"},
        {R"("t")", "1 invalid type: string \"t\", expected struct Draft at line 1 column 3",
         "1 invalid type: string \"t\", expected struct Draft"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer(read_draft_text(c.text)), c.placed) << "placed: " << c.text;
        EXPECT_EQ(answer(read_draft(nlohmann::ordered_json::parse(c.text))), c.unplaced) << "unplaced: " << c.text;
    }
}

TEST(SavedRules, PlaceholdersFillAndQuote) {
    // Names come back once each, in order of first use. A shell variable such as ${HOME}, empty
    // braces, a name starting with a digit and one with a space are not placeholders.
    EXPECT_EQ(placeholder_names("{a}{b}{a} ${HOME} {} {9x} {a b}"), (std::vector<std::string>{"a", "b"}));
    // The second argument holds the given values and the third the defaults. With no shell named,
    // the value goes in without quotes.
    EXPECT_EQ(fill_placeholders("echo {x} ${y} {x}", {{"x", "1"}}, {}).value(), "echo 1 ${y} 1");
    // An empty value that was given still counts as given, so the default "a" is not used.
    EXPECT_EQ(fill_placeholders("echo {x}", {{"x", ""}}, {{"x", "a"}}).value(), "echo ");
    EXPECT_EQ(fill_placeholders("echo {b} {a} {b}", {}, {}).error().message, "it needs a value for {b}, {a}");
    // In sh a single quote cannot be escaped inside single quotes, so the quotes are closed, an
    // escaped one is added and they are opened again; PowerShell doubles it instead.
    EXPECT_EQ(fill_placeholders("echo {v}", {{"v", "it's"}}, {}, Shell::Sh).value(), "echo 'it'\\''s'");
    EXPECT_EQ(fill_placeholders("echo {v}", {{"v", "it's"}}, {}, Shell::Powershell).value(), "echo 'it''s'");

    // An agent's values: variables, referenced for the quoting each placeholder sits in.
    struct Case {
        std::string command;
        std::string filled;
    };
    // Variables are numbered by first use and reused for repeats: {v} is 1 and {w} is 2. Outside
    // quotes the reference gets double quotes of its own; inside double quotes it goes in bare,
    // since more quotes would end the string. Inside single quotes nothing expands, so they are
    // closed, the quoted reference is added and they are opened again. A $(...) or backtick
    // substitution starts with fresh quoting even inside double quotes, which is why {v} is quoted
    // there.
    const std::vector<Case> cases = {
        {"echo {v}", R"x(echo "${QUORVANE_VALUE_1}")x"},
        {"echo '{v}'", R"x(echo ''"${QUORVANE_VALUE_1}"'')x"},
        {R"x(echo "a{v}b" {w} {v})x", R"x(echo "a${QUORVANE_VALUE_1}b" "${QUORVANE_VALUE_2}" "${QUORVANE_VALUE_1}")x"},
        {R"x(echo "$(echo {v})" \'{v})x", R"x(echo "$(echo "${QUORVANE_VALUE_1}")" \'"${QUORVANE_VALUE_1}")x"},
        {R"x(echo "it's {v}" '"{v}"')x", R"x(echo "it's ${QUORVANE_VALUE_1}" '"'"${QUORVANE_VALUE_1}"'"')x"},
        {"echo \"`echo {v}` {v}\"", "echo \"`echo \"${QUORVANE_VALUE_1}\"` ${QUORVANE_VALUE_1}\""},
        {R"x(echo "$(echo (a) {v})")x", R"x(echo "$(echo (a) "${QUORVANE_VALUE_1}")")x"},
        {"[[ {v} == x* && -n {w} ]]", R"x([[ "${QUORVANE_VALUE_1}" == x* && -n "${QUORVANE_VALUE_2}" ]])x"},
    };
    for (const auto& c : cases) {
        auto filled = fill_placeholders_for_agent(c.command, {{"v", "x'y"}}, {{"w", "d"}}, Shell::Sh);
        ASSERT_TRUE(filled) << c.command;
        EXPECT_EQ(filled->command, c.filled) << c.command;
        // The value travels in the environment exactly as given, its single quote included, so the
        // shell never parses it as part of the command.
        EXPECT_EQ(filled->env.at("QUORVANE_VALUE_1"), "x'y");
        // The text for showing has the values written in, just as the plain filling would produce
        // it.
        EXPECT_EQ(filled->shown, fill_placeholders(c.command, {{"v", "x'y"}}, {{"w", "d"}}, Shell::Sh).value());
    }
    // For PowerShell the value is quoted into the command itself and no variable is set, as the
    // empty env below confirms.
    auto pwsh = fill_placeholders_for_agent("echo {v}", {{"v", "it's"}}, {}, Shell::Powershell);
    EXPECT_EQ(pwsh->command, "echo 'it''s'");
    // PowerShell takes the typographic single quotes for quotes too: each is doubled
    EXPECT_EQ(fill_placeholders("echo {v}", {{"v", "a\u2019; rm x; \u2018\u201a\u201b\u201c"}}, {}, Shell::Powershell)
                  .value(),
              "echo 'a\u2019\u2019; rm x; \u2018\u2018\u201a\u201a\u201b\u201b\u201c'");
    // In sh the typographic quote is an ordinary character and stays single.
    EXPECT_EQ(fill_placeholders("echo {v}", {{"v", "a\u2019b"}}, {}, Shell::Sh).value(), "echo 'a\u2019b'");
    EXPECT_TRUE(pwsh->env.empty());
    EXPECT_EQ(fill_placeholders_for_agent("echo {b}", {}, {}, Shell::Sh).error().message, "it needs a value for {b}");

    // Where bash does arithmetic a value is a whole number, referenced bare; elsewhere in the line it is any text.
    const std::vector<std::string> arithmetic = {
        "echo $(( {n} + 1 )) {v}", "(( {n} > 1 )) && echo {v}",   "echo $[{n}] {v}",
        "echo ${a[{n}]} {v}",      "[[ {v} == x && {n} -gt 1 ]]", "echo \"$(( (1) * {n} ))\" '$(( {v} ))'",
    };
    for (const auto& command : arithmetic) {
        SCOPED_TRACE(command);
        // Bash evaluates the text of a variable used in arithmetic, and a subscript such as
        // a[$(id)] would run its command there. Quoting does not prevent that, so n must be a
        // whole number. The value of v contains a space and is accepted, because in these commands
        // it stands outside arithmetic: next to ==, or inside single quotes where $(( is plain
        // text.
        auto refused = fill_placeholders_for_agent(command, {{"v", "a b"}, {"n", "a[$(id)]"}}, {}, Shell::Bash);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, "{n} takes a whole number here: the command does arithmetic with it");
        auto filled = fill_placeholders_for_agent(command, {{"v", "a b"}, {"n", "-12"}}, {}, Shell::Bash);
        ASSERT_TRUE(filled);
        for (const auto& [variable, value] : filled->env) {
            const std::string bare = "${" + variable + "}";
            EXPECT_NE(filled->command.find(bare), std::string::npos) << filled->command;
            // Only the number has to be referenced without quotes around it; v passes through this
            // loop too and may be quoted.
            if (value == "-12") {
                EXPECT_EQ(filled->command.find('"' + bare + '"'), std::string::npos) << filled->command;
            }
        }
    }
    // Leading blank lines are skipped and the line is trimmed; the ellipsis says that more text
    // follows, so a single line has none.
    EXPECT_EQ(first_text_line("\n  git pull\n\nnpm run build"), "git pull \u2026");
    EXPECT_EQ(first_text_line("ls"), "ls");
}

TEST(Packages, ManagersFollowDeclarationsLockFilesAndPath) {
    testing::TempDir dir;
    // The root declares yarn and ws declares nothing, so ws takes its manager from the root.
    dir.write("package.json", R"({"packageManager":"yarn@4.1.0","scripts":{"a":"b"}})");
    // The file starts with a UTF-8 byte order mark, which must not stop it from being read.
    dir.write("ws/package.json", "\xEF\xBB\xBF{\"scripts\":{\"dev\":\"v\",\" \":\"x\",\"e\":\"\"}}");
    dir.write("both/package.json", R"({"scripts":{"x":"y"}})");
    dir.write("both/yarn.lock", "");
    dir.write("both/package-lock.json", "");
    // This stands in for the check whether a program is available; here each one asked about is.
    const auto all = [](std::string_view) { return true; };
    auto ws = find_package_json(dir.path(), "ws", all);
    ASSERT_TRUE(ws);
    EXPECT_EQ(ws->manager, PackageManager::Yarn);
    EXPECT_EQ(ws->scripts.size(), 2u);  // the blank name is dropped, the empty command kept
    // With both lock files present the answer is npm, even though the root declares yarn.
    EXPECT_EQ(find_package_json(dir.path(), "both", all)->manager, PackageManager::Npm);
    // When no program is found the declared yarn is passed over and npm is the fallback.
    EXPECT_EQ(find_package_json(dir.path(), "ws", [](std::string_view) { return false; })->manager,
              PackageManager::Npm);
    // A folder that leads out of the project gives no result.
    EXPECT_FALSE(find_package_json(dir.path(), "../x", all));
    // Blanks around the name are ignored, but capital letters are not accepted.
    EXPECT_EQ(parse_package_manager(" yarn "), PackageManager::Yarn);
    EXPECT_FALSE(parse_package_manager("PNPM"));
}

TEST(OutputRings, KeepTheLastMegabyteAndRealignToALine) {
    OutputRing ring;
    // The first append is 100 + 1 + (limit - 50) = limit + 51 bytes and the second adds 4, so
    // total() is limit + 55: it counts dropped bytes too.
    ring.append(std::string(100, 'a') + "\n" + std::string(kOutputLimit - 50, 'b'));
    ring.append("\nend");
    EXPECT_EQ(ring.total(), kOutputLimit + 55);
    // Keeping exactly the limit would start at offset 55, among the a's. The ring moves on to the
    // next line start, offset 101, so a read from 0 begins there and the next offset is 104.
    auto [bytes, next] = ring.read_window(0, 3);
    EXPECT_EQ(bytes, "bbb");  // the dropped part resumes after the first line end kept
    EXPECT_EQ(next, 101u + 3u);
    // A window reaching past the end is cut short: 10 bytes are asked for and 3 come back.
    EXPECT_EQ(ring.read_window(ring.total() - 3, 10).first, "end");
    OutputRing big;
    // This text has no line end to realign to, and its last byte must still be readable.
    big.append(std::string(kOutputLimit + 10, 'x') + "y");
    EXPECT_EQ(big.read_window(big.total() - 1, 5).first, "y");
}

class ScriptsDoorTest : public ::testing::Test {
protected:
    // The order of these members matters, because each initialiser uses ones above it: the
    // environment and root need home, and the door needs the registry. HOME points into the
    // temporary folder, so the tests stay out of the real home folder.
    testing::TempDir home;
    testing::ScopedEnv home_env{"HOME", home.path().string()};
    fs::path root = home.path() / "proj";
    std::shared_ptr<ScriptRegistry> registry = std::make_shared<ScriptRegistry>(std::make_shared<core::NullSink>());
    std::shared_ptr<agent_tools::ScriptsDoor> door = make_scripts_door(registry);

    void SetUp() override { fs::create_directories(root); }

    // Saves through the door as conversation c1 and agent a1 and returns the new script's id. A
    // failed save is reported and gives an empty id, so the missing result is not dereferenced.
    std::string save(nlohmann::json draft) {
        auto saved = door->save(root, draft, "c1", "a1");
        EXPECT_TRUE(saved) << saved.error().message;
        return saved ? (*saved)["id"].get<std::string>() : "";
    }
};

TEST_F(ScriptsDoorTest, TheUsersScriptsAreRefusedAndValuesStayOneWord) {
    // Marked dangerous, the script stays with the user even though agents_may_run is true.
    const std::string risky =
        save({{"title", "Risky"}, {"command", "rm {x}"}, {"dangerous", true}, {"agents_may_run", true}});
    // The command needs {x} and no value is given, yet the refusal is about who may run it: that
    // check comes before the placeholders are filled.
    auto refused = door->run_saved(root, risky, {}, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Risky is the user's to run");
    // Here agents_may_run set to false is enough by itself, without the dangerous mark.
    const std::string kept = save({{"title", "Kept"}, {"command", "echo"}, {"agents_may_run", false}});
    EXPECT_EQ(door->run_saved(root, kept, {}, false).error().message, "Kept is the user's to run");
    // A refused run leaves no entry behind in the registry.
    EXPECT_EQ(registry->list(root).size(), 0u);

    // With neither flag set an agent may run the script.
    const std::string echo = save({{"title", "Echo"}, {"command", "printf '%s' {v} > out.txt"}});
    // If the value were pasted in as shell text, the part after the semicolon would run and create
    // PWNED. Kept as one word, it reaches printf whole and ends up in out.txt.
    auto started = door->run_saved(root, echo, {{"v", "x; touch PWNED"}}, false);
    ASSERT_TRUE(started) << started.error().message;
    auto entry = registry->handle(root, kSavedFolder, echo);
    ASSERT_TRUE(entry);
    // The run goes on after run_saved returns, so out.txt may be read only once the script has
    // stopped.
    ASSERT_TRUE(entry->wait_until_stopped(20s));
    // The command writes to a relative path and the draft names no folder, so finding the file
    // here also shows that the script ran in the project root.
    std::ifstream in(root / "out.txt");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "x; touch PWNED");
    EXPECT_FALSE(fs::exists(root / "PWNED"));

    auto listed = door->list_saved(root);
    ASSERT_TRUE(listed);
    // All three scripts were saved with the same ids, so it does not matter which of them is
    // listed first.
    EXPECT_EQ((*listed)[0]["saved_by"], nlohmann::json({{"kind", "agent"}, {"agent_id", "a1"}}));
    EXPECT_EQ((*listed)[0]["conversation_id"], "c1");
    // The door puts its own words before the reader's message, which has no position because the
    // draft arrives already parsed.
    EXPECT_EQ(door->save(root, nlohmann::json{{"command", "x"}}, std::nullopt, std::nullopt).error().message,
              "the script to save did not read: missing field `title`");
    // Stopping a script that is not running is an ordinary answer, false, while asking for its
    // output is an error.
    EXPECT_EQ(door->stop(root, "", "nope").value(), false);
    EXPECT_FALSE(door->output(root, "x", "y", 100));
}

TEST_F(ScriptsDoorTest, ASavedFileThatDoesNotReadIsSetAsideNotReplaced) {
    // Nothing has been saved yet, so the file's folder may not exist and has to be created before
    // writing.
    auto file = saved_scripts_file(root);
    ASSERT_TRUE(file);
    fs::create_directories(file->parent_path());
    // The stream is a temporary that closes at the end of this statement, so the broken text is on
    // disk before the save reads it.
    std::ofstream(*file) << "{not json";
    save({{"title", "t"}, {"command", "x"}});
    // The unreadable file is kept under a new name, and the list starts again with just the script
    // saved now.
    EXPECT_TRUE(fs::exists(file->string() + ".damaged"));
    EXPECT_EQ(list_saved_scripts(root).size(), 1u);
}

}  // namespace
}  // namespace quorvane::server::scripts
