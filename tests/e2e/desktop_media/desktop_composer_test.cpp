// The flow library of the desktop end to end, through quorvane_desktop_call
// with HOME in a temporary folder: list, save, get, delete, the autosave,
// the component palette, stopping runs and fresh conversations.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "call_session.hpp"

namespace qv_desktop_call_e2e {
namespace {

using DesktopComposer = DesktopCallSession;

// Each test runs one live program: start() spawns it, and call() sends a request and waits for the
// answer with its id, counting from 1. The answers are then compared with the files in the flows
// folder below the temporary HOME. The tests also write and age files there while the program
// runs, so a listing has to follow the folder and not a copy kept in memory. start() must come
// before the first call, and the fixture's TearDown ends the program.
TEST_F(DesktopComposer, SavedFlowsAreListedWithTheirSummaries) {
    start();
    const fs::path flows = dir_ / "home/.quorvane/flows";
    // The folder does not exist yet, which counts as an empty list. The text contains id 1, so
    // this has to stay the first call.
    EXPECT_EQ(call("composer_list_flows").dump(), R"({"id":1,"ok":[]})");
    // The definition carries another id on purpose: the id argument wins, in the answer and in the
    // saved file.
    const json saved = call("composer_save_flow", {{"id", "demo"},
                                                   {"definition",
                                                    {{"id", "other"},
                                                     {"name", "Demo"},
                                                     {"description", "d"},
                                                     {"nodes", json::array()},
                                                     {"edges", json::array()}}}})
                           .at("ok");
    std::vector<std::string> keys;
    for (const auto& [key, value] : saved.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "version", "updatedAt", "valid"}));
    EXPECT_EQ(saved.at("id"), "demo");
    // The definition has no version, so the save fills this one in.
    EXPECT_EQ(saved.at("version"), "1.0");
    EXPECT_EQ(saved.at("valid"), true);
    std::ifstream file(flows / "demo.json");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\n  \"id\": \"demo\""), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(::stat(flows.c_str(), &st), 0);
    // The wider mask also covers the setuid, setgid and sticky bits, so the mode must be exactly
    // 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    const json listed = call("composer_list_flows").at("ok");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].at("id"), "demo");
    EXPECT_EQ(listed[0].at("name"), "Demo");
    EXPECT_EQ(call("composer_get_flow", {{"id", "demo"}}).at("ok").at("id"), "demo");

    // A file that is not JSON is listed as unreadable; newest entries first.
    write_file(flows / "broken.json", "{");
    // Both files were written moments apart. Moving one back an hour makes the order certain even
    // if their times would have come out equal.
    const auto old = std::chrono::file_clock::now() - std::chrono::hours(1);
    fs::last_write_time(flows / "demo.json", old);
    const json both = call("composer_list_flows").at("ok");
    ASSERT_EQ(both.size(), 2u);
    // updatedAt is the file's modification time in milliseconds since the Unix epoch. file_clock
    // may count from another epoch, hence the conversion to system time first.
    const auto mtime =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::file_clock::to_sys(fs::last_write_time(flows / "broken.json")).time_since_epoch())
            .count();
    EXPECT_EQ(both[0].dump(), json({{"id", "broken"},
                                    {"name", "broken"},
                                    {"description", ""},
                                    {"version", ""},
                                    {"updatedAt", mtime},
                                    {"valid", false},
                                    {"error", "unreadable flow document"}})
                                  .dump());
    EXPECT_EQ(both[1].at("id"), "demo");
}

TEST_F(DesktopComposer, IdsAreCheckedBeforeAnyFileIsTouched) {
    start();
    const fs::path flows = dir_ / "home/.quorvane/flows";
    const json definition = {{"name", "x"}};
    // Saving takes the strictest ids: "ws" and "run" are refused although their letters are fine,
    // and 65 characters is one too many, while 64 are accepted below.
    for (const std::string& id :
         std::vector<std::string>{"ws", "run", "", "Demo", "a b", "a.b", "a/b", std::string(65, 'a')}) {
        EXPECT_EQ(call("composer_save_flow", {{"id", id}, {"definition", definition}}).at("error"),
                  "invalid flow id \"" + id + "\"");
    }
    // Not even the folder was made, so the id is checked before anything is created.
    EXPECT_FALSE(fs::exists(flows));
    EXPECT_EQ(call("composer_save_flow", {{"id", std::string(64, 'z')}, {"definition", definition}}).at("ok").at("id"),
              std::string(64, 'z'));
    EXPECT_EQ(call("composer_save_flow", {{"id", "x"}, {"definition", json::array({1})}}).at("error"),
              "flow document must be a JSON object");
    EXPECT_FALSE(fs::exists(flows / "x.json"));

    EXPECT_EQ(call("composer_get_flow", {{"id", "nope"}}).at("error"), "flow \"nope\" not found");
    // From the flows folder, "../x" would lead to this file, so an unchecked get would read it and
    // an unchecked delete would remove it.
    write_file(dir_ / "home/.quorvane/x.json", "{}");
    for (const std::string id : {"../x", "..", "a\\b", "c:d"}) {
        EXPECT_EQ(call("composer_get_flow", {{"id", id}}).at("error"), "invalid flow id \"" + id + "\"");
        EXPECT_EQ(call("composer_delete_flow", {{"id", id}}).at("error"), "invalid flow id \"" + id + "\"");
    }
    EXPECT_TRUE(fs::exists(dir_ / "home/.quorvane/x.json"));

    // A file put into the folder by hand keeps its own name.
    write_file(flows / "My Flow.json", R"({"name":"By hand","description":3})");
    // The extension is compared with its case, so this file stays out of the list.
    write_file(flows / "Shout.JSON", "{}");
    const json listed = call("composer_list_flows").at("ok");
    std::vector<std::string> ids;
    for (const auto& row : listed) ids.push_back(row.at("id"));
    // The list is ordered by time, and these files are written close together, so the ids are
    // sorted before they are compared.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"My Flow", std::string(64, 'z')}));
    // Get and delete accept a name that save would refuse, such as one with capitals and a space,
    // as long as it cannot lead out of the folder.
    EXPECT_EQ(call("composer_get_flow", {{"id", "My Flow"}}).at("ok").at("name"), "By hand");
    EXPECT_EQ(call("composer_delete_flow", {{"id", "My Flow"}}).at("ok"), nullptr);
    EXPECT_FALSE(fs::exists(flows / "My Flow.json"));
    // Deleting a flow that is already gone succeeds, so a repeated delete does no harm.
    EXPECT_EQ(call("composer_delete_flow", {{"id", "My Flow"}}).at("ok"), nullptr);
}

TEST_F(DesktopComposer, TheAutosaveIsOneDocumentOutsideTheList) {
    start();
    EXPECT_EQ(call("composer_get_autosave").at("ok"), nullptr);
    EXPECT_EQ(call("composer_autosave_flow", {{"definition", {{"x", 1}}}}).at("ok"), nullptr);
    // The autosave gets the fixed id "canvas", placed before the fields that were sent.
    EXPECT_EQ(call("composer_get_autosave").at("ok").dump(), R"({"id":"canvas","x":1})");
    EXPECT_EQ(call("composer_autosave_flow", {{"definition", "text"}}).at("error"),
              "flow document must be a JSON object");
    EXPECT_EQ(call("composer_list_flows").at("ok"), json::array());

    // No such run exists, and stopping it is still answered with null, the second time as well.
    EXPECT_EQ(call("composer_stop_flow_run", {{"runId", "x"}}).at("ok"), nullptr);
    EXPECT_EQ(call("composer_stop_flow_run", {{"runId", "x"}}).at("ok"), nullptr);
    EXPECT_EQ(call("composer_new_conversation", {{"flowId", "demo"}}).at("ok"), nullptr);
}

TEST_F(DesktopComposer, ThePaletteCarriesToolIdentifiers) {
    start();
    const json palette = call("composer_list_components").at("ok");
    std::optional<json> read_file, agent;
    for (const auto& group : palette)
        for (const auto& component : group.at("components")) {
            if (component.at("name") == "read_file") read_file = component;
            if (component.at("nodeType") == "agent") agent = component;
        }
    // Both must be found before they are dereferenced below; an empty optional there would be
    // undefined behaviour.
    ASSERT_TRUE(read_file && agent);
    std::vector<std::string> keys;
    for (const auto& [key, value] : read_file->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "toolId", "nodeType", "inputMatchComponents",
                                              "outputMatchComponents", "properties"}));
    EXPECT_EQ(read_file->at("toolId"), "060e3eab-0580-4c85-bb6b-338848f57245");
    keys.clear();
    for (const auto& [key, value] : agent->items()) keys.push_back(key);
    // The agent has no toolId key at all, rather than one that is null, so a reader has to test
    // for the key.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "nodeType", "inputMatchComponents", "outputMatchComponents",
                                              "properties"}));
}

}  // namespace
}  // namespace qv_desktop_call_e2e
