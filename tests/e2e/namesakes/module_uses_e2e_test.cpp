// The references of a Python class on the real server count the import lines
// that name it and its uses through its module (`flask.Flask` in code and in
// annotations), as a developer reading the code counts them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvane::testing::write_file;

TEST(ModuleUsesOnTheServer, ImportLinesAndModuleQualifiedUsesAreReferences) {
    World world;
    quorvane::testing::TempDir projects;
    const fs::path project = projects.path() / "web";
    write_file(project / "flask/app.py", "class Flask:\n    def run(self):\n        pass\n");
    write_file(project / "flask/__init__.py", "from .app import Flask as Flask\n");
    write_file(project / "examples/hello.py",
               "import flask\n"
               "from flask import Flask\n"
               "\n"
               "def create() -> flask.Flask:\n"
               "    app = flask.Flask(__name__)\n"
               "    isinstance(app, flask.Flask)\n"
               "    return app\n"
               "\n"
               "def other(a: Flask, b: 'list[int]'):\n"
               "    a.run()\n"
               "    return Flask()\n");
    Server server(world);
    ASSERT_NE(server.port(), 0);
    ASSERT_NO_FATAL_FAILURE(open_and_index(server, fs::canonical(project)));
    auto answer = server.send(Server::Call{.path = "/api/references?file=flask/app.py&line=1&name=Flask"});
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json refs = json::parse(answer.body);
    std::vector<std::string> places;
    for (const auto& ref : refs["references"]) {
        places.push_back(ref["path"].get<std::string>() + ":" + std::to_string(ref["line"].get<int>()) + " " +
                         ref["kind"].get<std::string>());
    }
    // The order is that of text, not of numbers: "hello.py:11" sorts before "hello.py:2".
    std::sort(places.begin(), places.end());
    // The list is exact, so an extra reference fails as well as a missing one. Constructing the
    // class is "calls" (5, 11); imports, annotations and the isinstance argument are "type_ref".
    // The line in __init__.py names Flask twice but counts once.
    EXPECT_EQ(places, (std::vector<std::string>{"examples/hello.py:11 calls", "examples/hello.py:2 type_ref",
                                                "examples/hello.py:4 type_ref", "examples/hello.py:5 calls",
                                                "examples/hello.py:6 type_ref", "examples/hello.py:9 type_ref",
                                                "flask/__init__.py:1 type_ref"}))
        << refs.dump();
    EXPECT_EQ(refs["total"], 7);
}

}  // namespace
}  // namespace quorvane::server::e2e
