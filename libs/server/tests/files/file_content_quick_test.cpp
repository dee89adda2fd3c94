// GET /api/file-content/{name} is answered on the connection's I/O thread
// once a store read has found the name, and by the blocking pool otherwise:
// both give the same answer byte for byte (status, headers, body), and the
// I/O thread answers nothing it cannot know without a read (a refusal, a
// name found by search, a file above its size bound, a stamp that moved).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/core/index/indexer.hpp"
#include "quorvane/core/registry/project_paths.hpp"
#include "quorvane/core/store/store_lock.hpp"
#include "quorvane/server/app/assemble_state.hpp"
#include "quorvane/server/app/route_table.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "server_test_support.hpp"

namespace quorvane::server {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr std::size_t kBound = 128 * 1024;  // the largest file the I/O thread reads

void write(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// `size` bytes of text with something to escape every few bytes.
std::string escaped_text(std::size_t size) {
    const std::string line = "line \"quoted\" back\\slash\ttab \x01\x1f caf\xC3\xA9\n";
    std::string out;
    while (out.size() + line.size() <= size) out += line;
    out.append(size - out.size(), 'x');
    return out;
}

std::vector<std::pair<std::string, std::string>> headers_of(const net::Response& response) {
    return {response.headers.begin(), response.headers.end()};
}

class FileContentQuick : public ::testing::Test {
protected:
    void SetUp() override {
        set_local_token(LocalToken{testing::kTestToken, false});
        root = fs::canonical(home.path()) / "shop";
        write(root / "src" / "code.ts", "export function cart_total(): number {\n  return 1;\n}\n");
        write(root / "ascii.txt", "plain ascii text, long enough to pass sixteen bytes at a time\n");
        write(root / "utf8.md",
              "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xBCn\xC3\xAF c\xC3\xB6"
              "de\n");
        write(root / "escapes.txt",
              std::string("q\" b\\ \b\f\n\r\t \x01\x1f\x7f ") + std::string(1, '\0') + std::string(20, '"') + "end");
        write(root / "invalid.txt", "ok \xFF bad \xC3");
        write(root / "empty.txt", "");
        write(root / "at_bound.txt", escaped_text(kBound));
        write(root / "above_bound.txt", escaped_text(kBound + 1));
        write(root / "odd name.txt", "spaced");
        write(outside.path() / "secret.txt", "the outside file's bytes");
        fs::create_symlink("src/code.ts", root / "alias.ts");
        fs::create_symlink(root / "ascii.txt", root / "absolute_alias.txt");
        fs::create_symlink(outside.path() / "secret.txt", root / "leak.txt");

        auto database = core::index_db_path(root);
        auto search = core::search_index_dir(root);
        ASSERT_TRUE(database && search);
        fs::create_directories(database->parent_path());
        ASSERT_TRUE(core::index_project(root, *database, *search));
        auto store = core::Store::open(*database);
        ASSERT_TRUE(store) << store.error().display();
        state = make_app_state(AppStateParts{std::move(*store), root, std::nullopt, std::make_shared<core::EventBus>(),
                                             std::make_shared<const fs::path>(home.path() / "projects.json")});
        router = build_router(*state);
    }

    net::Request request_for(const std::string& method, const std::string& target) const {
        return testing::page_request(method, target);
    }

    // The answer as the connection's I/O thread gives it (retry_on_pool: it
    // hands the request to the pool).
    net::Response on_io_thread(const std::string& name) {
        net::Request request = request_for("GET", "/api/file-content/" + name);
        router.prepare(request);
        EXPECT_TRUE(router.quick(request));
        request.on_io_thread = true;
        return router.handle(request);
    }
    net::Response on_pool(const std::string& name) {
        net::Request request = request_for("GET", "/api/file-content/" + name);
        return router.dispatch(request);
    }

    // Asks the pool, then the I/O thread: the same answer when the I/O
    // thread answers (`quick`), else it hands the request on. The pool's
    // answer is given back.
    net::Response expect_same(const std::string& name, bool quick) {
        const net::Response pool = on_pool(name);
        const net::Response io = on_io_thread(name);
        EXPECT_EQ(io.retry_on_pool, !quick) << name << ": " << pool.body.substr(0, 200);
        if (!io.retry_on_pool) {
            EXPECT_EQ(io.status, pool.status) << name;
            EXPECT_EQ(headers_of(io), headers_of(pool)) << name;
            EXPECT_TRUE(io.body == pool.body)
                << name << "\n io: " << io.body.substr(0, 300) << "\n pool: " << pool.body.substr(0, 300);
        }
        return pool;
    }

    quorvane::testing::TempDir home;
    quorvane::testing::ScopedEnv home_env{"HOME", home.path().string()};
    quorvane::testing::TempDir outside;
    fs::path root;
    std::unique_ptr<AppState> state;
    net::Router router;
};

TEST_F(FileContentQuick, TheIoThreadAnswersAsThePoolDoesOverATableOfFiles) {
    struct Case {
        std::string name;  // as the request writes it
        std::string file;  // the file answered ("" for a refusal)
        bool quick;        // answered on the I/O thread once found
        int status;
    } cases[] = {
        {"ascii.txt", "ascii.txt", true, 200},
        {"utf8.md", "utf8.md", true, 200},
        {"escapes.txt", "escapes.txt", true, 200},
        {"invalid.txt", "invalid.txt", true, 200},
        {"empty.txt", "empty.txt", true, 200},
        {"at_bound.txt", "at_bound.txt", true, 200},
        {"above_bound.txt", "above_bound.txt", false, 200},
        {"src%2Fcode.ts", "src/code.ts", true, 200},
        {"odd%20name.txt", "odd name.txt", true, 200},
        {"alias.ts", "alias.ts", true, 200},
        {"absolute_alias.txt", "absolute_alias.txt", true, 200},
        // Found by the search for a path that holds the name: the store's.
        {"code.ts", "src/code.ts", false, 200},
        {"leak.txt", "", false, 404},
        {"missing.txt", "", false, 404},
        {"src", "src/code.ts", false, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing is known before a store read found the name.
        EXPECT_TRUE(on_io_thread(c.name).retry_on_pool);
        const net::Response pool = expect_same(c.name, c.quick);
        // A second time the same (the first answer of the I/O thread kept nothing wrong).
        expect_same(c.name, c.quick);
        ASSERT_EQ(pool.status, c.status) << pool.body;
        if (c.file.empty()) {
            // The pool's refusal, as before.
            EXPECT_EQ(Json::parse(pool.body).value("error", ""), "No file matching '" + c.name + "'");
            EXPECT_EQ(pool.body.find("outside file"), std::string::npos);
            continue;
        }
        // Byte for byte the dump of the file's object.
        const Json parsed = Json::parse(pool.body);
        std::ifstream in(root / c.file, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        const bool binary = c.name == "invalid.txt";
        Json expected = binary ? Json{{"binary", true}, {"content", ""}, {"size", bytes.size()}}
                               : Json{{"binary", false}, {"content", bytes}};
        expected["path"] = c.file;
        expected["language"] = parsed.at("language");
        EXPECT_TRUE(pool.body == expected.dump()) << pool.body.substr(0, 300);
    }
    const Json code = Json::parse(on_pool("src%2Fcode.ts").body);
    EXPECT_EQ(code["language"], "typescript");
}

TEST_F(FileContentQuick, AFileChangedBetweenRequestsIsReadAgainEveryTime) {
    expect_same("ascii.txt", true);
    for (const std::string& bytes : {std::string("changed \"text\"\n"), escaped_text(kBound), std::string(),
                                     std::string("\xC3(not utf-8"), escaped_text(kBound + 1)}) {
        SCOPED_TRACE(bytes.size());
        write(root / "ascii.txt", bytes);
        const net::Response io = on_io_thread("ascii.txt");
        const net::Response pool = expect_same("ascii.txt", bytes.size() <= kBound);
        if (!io.retry_on_pool) {
            EXPECT_TRUE(io.body == pool.body);
        }
        EXPECT_EQ(Json::parse(pool.body).value("content", ""), bytes.starts_with("\xC3") ? "" : bytes);
    }
    // Swapped for a link that leads out, or for a folder: the pool's refusal.
    fs::remove(root / "ascii.txt");
    fs::create_symlink(outside.path() / "secret.txt", root / "ascii.txt");
    EXPECT_TRUE(on_io_thread("ascii.txt").retry_on_pool);
    EXPECT_EQ(expect_same("ascii.txt", false).status, 404);
    fs::remove(root / "ascii.txt");
    fs::create_directories(root / "ascii.txt");
    EXPECT_TRUE(on_io_thread("ascii.txt").retry_on_pool);
    expect_same("ascii.txt", false);
}

TEST_F(FileContentQuick, ALanguageChangedByAWriteOrAReindexIsNeverAnsweredFromBefore) {
    // Written after the index was built: no row, no language.
    write(root / "late.ts", "export const late = 1;\n");
    expect_same("late.ts", true);
    EXPECT_TRUE(Json::parse(on_io_thread("late.ts").body)["language"].is_null());

    // The whole project indexed again (a new store in place).
    net::Request reindex = request_for("POST", "/api/reindex");
    const net::Response rebuilt = router.dispatch(reindex);
    ASSERT_EQ(rebuilt.status, 200) << rebuilt.body;
    EXPECT_TRUE(on_io_thread("late.ts").retry_on_pool);
    expect_same("late.ts", true);
    EXPECT_EQ(Json::parse(on_io_thread("late.ts").body)["language"], "typescript");

    // A write through the store lock that changes the row.
    {
        auto held = core::lock_store(*state->store);
        ASSERT_TRUE(held->connection().exec("UPDATE files SET language = 'javascript' WHERE path LIKE '%late.ts'"));
    }
    EXPECT_TRUE(on_io_thread("late.ts").retry_on_pool);
    expect_same("late.ts", true);
    EXPECT_EQ(Json::parse(on_io_thread("late.ts").body)["language"], "javascript");
}

}  // namespace
}  // namespace quorvane::server
