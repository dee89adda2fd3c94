// The transcript import on the real server: a transcripts folder named by
// CLAUDE_PROJECTS_DIR with the project's folder holding two fixture
// transcripts (read only, never written), the folder and session listings,
// the import job with its events and what it leaves in conversations.db.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "event_watch.hpp"
#include "memory_e2e_support.hpp"
#include "quorvane/testing/wait_until.hpp"

namespace quorvane::server::e2e {
namespace {

// The folder name the command-line agent gives a working folder.
std::string claude_folder_name(const fs::path& project) {
    std::string name = project.string();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '-';
    }
    return name;
}

class ClaudeImportE2e : public MemoryE2e {
protected:
    void SetUp() override {
        MemoryE2e::SetUp();
        folder = transcripts / claude_folder_name(project);
        fs::create_directories(folder);
        fs::create_directories(transcripts / "unrelated-folder");
        const fs::path fixtures = fs::path(QV_FIXTURES_DIR) / "claude_transcripts";
        for (const char* name : {"sess-a.jsonl", "sess-b.jsonl"}) fs::copy_file(fixtures / name, folder / name);
        fs::copy_file(fixtures / "sess-b.jsonl", transcripts / "unrelated-folder" / "other.jsonl");
        // sess-b is the newer file.
        const auto now = fs::file_time_type::clock::now();
        fs::last_write_time(folder / "sess-a.jsonl", now - std::chrono::hours(2));
        fs::last_write_time(folder / "sess-b.jsonl", now - std::chrono::hours(1));
    }

    json import_all(const Server& server, const json& sessions = {"sess-a", "sess-b"}) {
        auto started = server.send(json_call("POST", "/api/claude-import/jobs",
                                             json{{"dir", folder.string()}, {"sessions", sessions}}.dump()));
        EXPECT_EQ(started.status, 202) << started.body;
        json current;
        EXPECT_TRUE(quorvane::testing::wait_until(
            [&] {
                current = body_json(server.send({.path = "/api/claude-import/jobs/current"}));
                return current.is_object() && current["running"] == false;
            },
            std::chrono::seconds(60)));
        return current;
    }

    fs::path folder;
};

TEST_F(ClaudeImportE2e, ListsImportsAndReimportsTheProjectsTranscripts) {
    auto server = start_server();
    open_project(*server);

    auto folders = body_json(server->send({.path = "/api/claude-import/folders?project=" + project.string()}));
    ASSERT_EQ(folders.size(), 2u) << folders;
    EXPECT_EQ(folders[0]["name"], claude_folder_name(project));
    EXPECT_EQ(folders[0]["relation"], "exact");
    EXPECT_EQ(folders[0]["matches_project"], true);
    EXPECT_EQ(folders[0]["sessions"], 2);
    EXPECT_EQ(folders[1]["relation"], "unrelated");

    const std::string sessions_path = "/api/claude-import/sessions?dir=" + folder.string();
    auto listed = body_json(server->send({.path = sessions_path}));
    ASSERT_EQ(listed["sessions"].size(), 2u) << listed;
    EXPECT_EQ(listed["sessions"][0]["session_id"], "sess-b");
    EXPECT_EQ(listed["sessions"][0]["title"], "Pricing page");
    EXPECT_EQ(listed["sessions"][0]["prompts"], 1);
    EXPECT_EQ(listed["sessions"][1]["title"], "Fix the login bug");
    EXPECT_EQ(listed["sessions"][1]["prompts"], 2);
    for (const auto& s : listed["sessions"]) {
        EXPECT_EQ(s["status"], "new");
        EXPECT_FALSE(s.contains("conversation_id") || s.contains("project_id")) << "never imported: " << s;
    }

    auto none = server->send({.path = "/api/claude-import/jobs/current"});
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(error_of(none), "no import job");

    {
        EventWatch events(*server);
        const json job = import_all(*server);
        EXPECT_EQ(job["imported"], 2) << job;
        EXPECT_EQ(job["cancelled"], false);
        EXPECT_TRUE(events.wait_for("ClaudeImportCompleted"));
        EXPECT_TRUE(events.wait_for("ClaudeImportProgress", 2));
    }
    const fs::path db = world.data() / "conversations.db";
    EXPECT_EQ(column(db, "SELECT id || ':' || source FROM conversations ORDER BY id"),
              (std::vector<std::string>{"sess-a:claude_code_import", "sess-b:claude_code_import"}));
    EXPECT_EQ(column(db, "SELECT kind FROM messages WHERE conversation_id = 'sess-a' ORDER BY seq"),
              (std::vector<std::string>{"user_prompt", "run_start", "assistant_turn", "tool_call", "assistant_turn",
                                        "run_end", "user_prompt", "run_start", "assistant_turn", "run_end"}));
    EXPECT_EQ(column(db,
                     "SELECT json_extract(payload, '$.status') || ':' || json_extract(payload, '$.output') "
                     "FROM messages WHERE kind = 'tool_call'"),
              (std::vector<std::string>{"done:edited"}));
    EXPECT_EQ(column(db,
                     "SELECT json_extract(payload, '$.text') FROM messages WHERE kind = 'user_prompt' AND "
                     "conversation_id = 'sess-a' ORDER BY seq"),
              (std::vector<std::string>{"Fix the login bug", "the diff"}));
    EXPECT_EQ(column(db,
                     "SELECT json_extract(payload, '$.usage.inputTokens') FROM messages WHERE kind = 'run_end' "
                     "AND conversation_id = 'sess-a' ORDER BY seq"),
              (std::vector<std::string>{"30", "30"}));
    const json relisted = body_json(server->send({.path = sessions_path}));
    for (const auto& s : relisted["sessions"]) {
        EXPECT_EQ(s["status"], "imported");
        EXPECT_EQ(s.value("conversation_id", json()), s["session_id"]) << s;
        EXPECT_FALSE(s.contains("project_id") && s["project_id"].is_null()) << "never written as null: " << s;
    }

    const auto before = column(db, "SELECT id || seq || payload FROM messages ORDER BY id");
    const json again = import_all(*server);
    EXPECT_EQ(again["imported"], 2);
    EXPECT_EQ(again["rows_added"], 0);
    EXPECT_EQ(column(db, "SELECT id || seq || payload FROM messages ORDER BY id"), before);

    std::ofstream(folder / "sess-b.jsonl", std::ios::app)
        << R"({"type":"user","uuid":"b9","timestamp":"2025-02-01T10:00:00Z","message":{"role":"user","content":"more"}})"
        << "\n";
    auto changed = body_json(server->send({.path = sessions_path}))["sessions"];
    EXPECT_EQ(changed[0]["session_id"], "sess-b");
    EXPECT_EQ(changed[0]["status"], "changed");
    EXPECT_EQ(changed[1]["status"], "imported");
}

// A live session: Claude Code appends while the import reads. What the
// import records of the file must be the file it read, so that lines that
// came after are offered again and a later import takes them. The append is
// made to land between the read and the record: the job is held on the
// first session by the test's lock of the database while the second session
// is made a link to a pipe; the test writes the transcript into the pipe and,
// before closing it, points the link at the grown file.
TEST_F(ClaudeImportE2e, LinesAppendedWhileASessionIsReadAreImportedLater) {
    auto server = start_server();
    open_project(*server);
    const fs::path db = world.data() / "conversations.db";
    EXPECT_EQ(import_all(*server, {"sess-a"})["imported"], 1);
    ASSERT_TRUE(fs::exists(db));
    const std::string read_part = [&] {
        std::ifstream in(folder / "sess-b.jsonl", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }();
    const std::string appended =
        R"({"type":"user","uuid":"b9","timestamp":"2025-02-01T10:00:00Z","message":{"role":"user","content":"more"}})"
        "\n";

    auto lock = base::Connection::open(db);
    ASSERT_TRUE(lock) << lock.error().message;
    ASSERT_TRUE(lock->exec("BEGIN IMMEDIATE"));
    auto started = server->send(json_call("POST", "/api/claude-import/jobs",
                                          json{{"dir", folder.string()}, {"sessions", {"sess-a", "sess-b"}}}.dump()));
    ASSERT_EQ(started.status, 202) << started.body;
    // sess-b, the newer, waits for sess-a, which waits for the lock.
    const fs::path transcript = folder / "sess-b.jsonl";
    const fs::path pipe = world.home() / "sess-b.pipe";
    const fs::path grown = world.home() / "sess-b.grown";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // in one step: the job, which takes the sessions oldest first, must never find none there
    const fs::path piped = folder / "sess-b.piped";
    fs::create_symlink(pipe, piped);
    fs::rename(piped, transcript);
    ASSERT_TRUE(lock->exec("ROLLBACK"));

    int fd = -1;
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] {
            fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0 || errno != ENXIO;
        },
        std::chrono::seconds(60)))
        << "the import never opened the session";
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::fcntl(fd, F_SETFL, 0), 0);
    ASSERT_EQ(::write(fd, read_part.data(), read_part.size()), static_cast<ssize_t>(read_part.size()));
    std::ofstream(grown, std::ios::binary) << read_part << appended;
    const fs::path relink = folder / "sess-b.relink";
    fs::create_symlink(grown, relink);
    fs::rename(relink, transcript);
    ::close(fd);

    json job;
    ASSERT_TRUE(quorvane::testing::wait_until(
        [&] {
            job = body_json(server->send({.path = "/api/claude-import/jobs/current"}));
            return job.is_object() && job["running"] == false;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(job["imported"], 2) << job;
    // The grown file stands where the session was, as Claude Code leaves it.
    fs::rename(grown, transcript);
    EXPECT_EQ(column(db,
                     "SELECT json_extract(payload, '$.text') FROM messages WHERE kind = 'user_prompt' AND "
                     "conversation_id = 'sess-b' ORDER BY seq"),
              (std::vector<std::string>{"Add a pricing page"}));

    const std::string sessions_path = "/api/claude-import/sessions?dir=" + folder.string();
    auto listed = body_json(server->send({.path = sessions_path}))["sessions"];
    ASSERT_EQ(listed.size(), 2u) << listed;
    EXPECT_EQ(listed[0]["session_id"], "sess-b");
    EXPECT_EQ(listed[0]["status"], "changed") << "the appended line would never be offered again";

    const json again = import_all(*server);
    EXPECT_EQ(again["imported"], 2) << again;
    EXPECT_EQ(column(db,
                     "SELECT json_extract(payload, '$.text') FROM messages WHERE kind = 'user_prompt' AND "
                     "conversation_id = 'sess-b' ORDER BY seq"),
              (std::vector<std::string>{"Add a pricing page", "more"}));
    listed = body_json(server->send({.path = sessions_path}))["sessions"];
    EXPECT_EQ(listed[0]["status"], "imported") << listed;
}

// A transcript that quotes the studio's own secrets (the local token, a
// stored provider key) is imported with "[key]" in their place: in its
// title, its prompts, the model's text and a tool's output, so the
// conversation, its search and the database file never hold them.
TEST_F(ClaudeImportE2e, ATranscriptThatQuotesTheStudiosSecretsIsImportedWithoutThem) {
    const std::string key = "sk-ant-api03-import0123456789abcdefXYZ";
    fs::create_directories(world.data() / "USER");
    std::ofstream(world.data() / "USER" / "providers.json")
        << json::array({{{"kind", "anthropic"}, {"api_key", key}, {"base_url", ""}, {"connected_at", 1}}}).dump();
    auto server = start_server();
    open_project(*server);
    const std::string token = server->door_token();
    ASSERT_GE(token.size(), 16u);
    const auto line = [](const json& value) { return value.dump() + "\n"; };
    std::ofstream(folder / "sess-k.jsonl")
        << line({{"type", "user"},
                 {"uuid", "k1"},
                 {"timestamp", "2025-03-01T09:00:00Z"},
                 {"cwd", project.string()},
                 {"message", {{"role", "user"}, {"content", "why is " + key + " refused"}}}})
        << line({{"type", "assistant"},
                 {"uuid", "k2"},
                 {"timestamp", "2025-03-01T09:00:02Z"},
                 {"message",
                  {{"id", "mk1"},
                   {"model", "claude-x"},
                   {"content",
                    json::array(
                        {{{"type", "text"}, {"text", "The key " + key + " was refused."}},
                         {{"type", "tool_use"}, {"id", "tk1"}, {"name", "Bash"}, {"input", {{"command", "env"}}}}})},
                   {"usage", {{"input_tokens", 3}, {"output_tokens", 2}}}}}})
        << line(
               {{"type", "user"},
                {"uuid", "k3"},
                {"timestamp", "2025-03-01T09:00:03Z"},
                {"message",
                 {{"role", "user"},
                  {"content", json::array({{{"type", "tool_result"},
                                            {"tool_use_id", "tk1"},
                                            {"content", "ANTHROPIC_API_KEY=" + key + "\ntoken " + token + "\n"}}})}}}});

    const std::string sessions_path = "/api/claude-import/sessions?dir=" + folder.string();
    ASSERT_EQ(server->send({.path = sessions_path}).status, 200);  // the listing keeps its scan
    EXPECT_EQ(import_all(*server, {"sess-k"})["imported"], 1);
    const auto read = server->send({.path = "/api/conversations/sess-k"});
    ASSERT_EQ(read.status, 200) << read.body;
    const json conversation = body_json(read);
    EXPECT_EQ(conversation["title"], "why is [key] refused");
    std::vector<std::string> texts;
    for (const auto& message : conversation["messages"]) {
        if (message.contains("text") && message["text"].is_string()) texts.push_back(message["text"]);
        if (message.contains("output") && message["output"].is_string()) texts.push_back(message["output"]);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"why is [key] refused", "The key [key] was refused.",
                                               "ANTHROPIC_API_KEY=[key]\ntoken [key]\n"}));
    const auto hits = server->send({.path = "/api/conversations/search?q=refused"});
    ASSERT_EQ(hits.status, 200) << hits.body;
    EXPECT_NE(hits.body, "[]");
    for (const std::string& body : {read.body, hits.body, server->send({.path = sessions_path}).body}) {
        EXPECT_EQ(body.find(key), std::string::npos) << body;
        EXPECT_EQ(body.find(token), std::string::npos) << body;
    }
    // Every table of the database file (its log as well) is free of them.
    for (const char* suffix : {"", "-wal"}) {
        std::ifstream in(world.data() / (std::string("conversations.db") + suffix), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(key), std::string::npos) << "conversations.db" << suffix;
        EXPECT_EQ(bytes.find(token), std::string::npos) << "conversations.db" << suffix;
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
