// After each kind of edit the watcher takes in (a touch, a function added, a
// function that calls others added, a function removed, one renamed, a file
// deleted, files that appear, a branch switch and back, the edits and the
// files that had appeared coming again, a switch of many files and back,
// methods, imports with aliases, moves, removals under callers, edits undone
// within a batch, copies, links, functions and files imported by module
// paths going and coming back, files renamed with git mv, functions moved
// between files, includes changed, a method renamed under 50 callers, files
// behind links, files emptied and filled again), the real
// quorvane_server's index
// holds the rows a fresh build of the same files gives: every symbol and
// every relation with its target, the graphs' and the namesake choice's
// material.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <map>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "event_watch.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/base/sqlite.hpp"
#include "quorvane/testing/wait_until.hpp"
#include "quorvane/testing/temp_dir.hpp"
#include "support.hpp"

namespace quorvane::server::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvane::testing::write_file;

std::string read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr int kChainFiles = 150;

std::string chain_file(int i) { return "gen/m" + std::to_string(i) + ".c"; }

// Each chain file calls the previous one's function and a shared one.
std::string chain_text(int i, const std::string& shared) {
    return "#include \"../include/gen.h\"\n\nint gen_fn" + std::to_string(i) + "(void)\n{\n  return " + shared + "()" +
           (i > 0 ? " + gen_fn" + std::to_string(i - 1) + "()" : std::string()) + ";\n}\n";
}

// A class method that many files call, with a namesake in another class.
constexpr int kMethodCallers = 50;

std::string method_caller(int i) { return "cpp/use/u" + std::to_string(i) + ".cpp"; }

std::string method_caller_text(int i, const std::string& method) {
    return "#include \"../widget.hpp\"\n\nint use_widget" + std::to_string(i) + "()\n{\n  Widget w;\n  return w." +
           method + "();\n}\n";
}

// A C tree whose names are defined in several places (each board its own
// up_init, two helpers), with headers every file includes, and a Python
// package whose calls go through self, imports and aliases. One board calls a
// function no file defines yet, and one that the header it includes, not
// there yet, will define over another file's. Every reference
// has one best namesake: among equal ones the smaller id wins, and ids follow
// the order files were first written in, which no edit repeats.
void write_project(const fs::path& root) {
    // A source beside its header: an include of the header brings both, so
    // its includer takes the source's definition over another file's.
    write_file(root / "lib/pair.h", "int pair_value(void);\n");
    write_file(root / "lib/pair.c", "#include \"pair.h\"\n\nint pair_value(void)\n{\n  return 1;\n}\n");
    write_file(root / "lib/pair_use.c", "#include \"pair.h\"\n\nint pair_use(void)\n{\n  return pair_value();\n}\n");
    write_file(root / "src/pair_other.c", "int pair_value(void)\n{\n  return 2;\n}\n");
    // The same through an angle-bracket include, which no file link follows.
    write_file(root / "inc/angle.h", "int angle_value(void);\n");
    write_file(root / "inc/angle.c", "#include <angle.h>\n\nint angle_value(void)\n{\n  return 1;\n}\n");
    write_file(root / "app/angle_use.c", "#include <angle.h>\n\nint angle_use(void)\n{\n  return angle_value();\n}\n");
    write_file(root / "src/angle_other.c", "int angle_value(void)\n{\n  return 2;\n}\n");
    write_file(root / "include/util.h",
               "#ifndef UTIL_H\n#define UTIL_H\nint helper(int v);\nint up_init(void);\n#endif\n");
    write_file(root / "src/util.c",
               "#include <stdio.h>\n#include \"../include/util.h\"\n\nint helper(int v)\n{\n  return v + 1;\n}\n\n"
               "int util_only(void)\n{\n  return helper(0);\n}\n");
    write_file(
        root / "src/extra.c",
        "#include <stdio.h>\n\nint helper(int v)\n{\n  return v * 2;\n}\n\nint twice(int v)\n{\n  return helper(helper(v));\n}\n");
    for (int i = 0; i < 6; ++i) {
        const std::string n = std::to_string(i);
        write_file(
            root / ("arch/board" + n + "/board.c"),
            "#include <stdio.h>\n#include <string.h>\n#include \"../../include/util.h\"\n"
            "#include \"../../include/board.h\"\n" +
                std::string(i == 3 ? "#include \"../../include/late.h\"\n" : "") +
                "\nint up_init(void)\n{\n  return util_only() + " + n +
                ";\n}\n\n"
                "int board_start" +
                n + "(void)\n{\n  up_init();\n  return twice(up_init());\n}\n" +
                std::string(i == 3 ? "\nint board_late(void)\n{\n  return late_init() + late_fast();\n}\n" : ""));
    }
    write_file(root / "src/fast.c", "int late_fast(void)\n{\n  return 5;\n}\n");
    // An include inside a function body counts as the file's own: the
    // header's inner_pick is nearer to the caller than the other file's.
    write_file(root / "arch/far/inner_far.c", "int inner_pick(void)\n{\n  return 8;\n}\n");
    write_file(root / "include/inner.h", "static inline int inner_pick(void)\n{\n  return 7;\n}\n");
    // A name only a header declares, until an edit defines it elsewhere.
    write_file(root / "include/proto.h", "int proto_only(void);\n");
    write_file(root / "src/proto_use.c", "int proto_use(void)\n{\n  return proto_only();\n}\n");
    write_file(root / "src/inner_use.c",
               "int inner_use(void)\n{\n#include \"../include/inner.h\"\n  return inner_pick();\n}\n");
    write_file(root / "py/lib.py",
               "def step(value):\n    return value + 1\n\n\nclass Base:\n    def run(self):\n        return step(1)\n");
    write_file(
        root / "py/app.py",
        "from lib import step, Base\nfrom lib import step as advance\n\n\nclass App(Base):\n"
        "    def run(self):\n        return self.walk() + advance(2)\n\n    def walk(self):\n        return step(3)\n");
    // A package imported by module and through an alias.
    write_file(root / "py/pkg/__init__.py", "");
    write_file(root / "py/pkg/tools.py", "def tool():\n    return 1\n\n\ndef other():\n    return tool()\n");
    write_file(
        root / "py/use.py",
        "from pkg.tools import tool as t\nfrom pkg import tools\n\n\ndef go():\n    return t() + tools.other()\n");
    // Imports that name a module rather than a file (a dotted Python path, a
    // script path without its extension or a folder's index), so that no
    // file link leads from them; a namesake of each function elsewhere.
    write_file(root / "py/pkg/mod.py",
               "def f():\n    return 1\n\n\ndef g():\n    return 2\n\n\ndef h():\n    return 3\n");
    write_file(root / "py/names.py", "def f():\n    return 5\n\n\ndef g():\n    return 6\n");
    write_file(root / "py/mods.py",
               "from pkg.mod import f as ff\nfrom pkg.mod import g\nfrom pkg import mod\n\n\n"
               "def use():\n    return ff() + g() + mod.f() + mod.h()\n");
    write_file(root / "web/jslib.js",
               "export function jfmt(a) {\n  return a;\n}\n\nexport function kit(a) {\n  return a;\n}\n");
    write_file(root / "web/kit/index.js", "export function kit(a) {\n  return a + 1;\n}\n");
    write_file(root / "web/names.js",
               "export function kit(a) {\n  return a + 2;\n}\n\nexport function jfmt(a) {\n  return a + 3;\n}\n");
    write_file(root / "web/jsuse.js",
               "import { jfmt as jf } from './jslib';\nimport { kit as useKit } from './kit';\n"
               "import { kit } from './kit';\n\nexport function jsuse() {\n  return jf(1) + useKit(2) + kit(3);\n}\n");
    // The same under a file link.
    write_file(root / "web/jsuse2.js",
               "import { jfmt as jf2 } from './jslib.js';\n\nexport function jsuse2() {\n  return jf2(4);\n}\n");
    // TypeScript and JavaScript imports with aliases and a namespace.
    write_file(root / "web/lib.ts",
               "export function fmt(x: number): string {\n  return String(x);\n}\n\n"
               "export class Store {\n  get(k: string): number {\n    return k.length;\n  }\n}\n");
    write_file(root / "web/app.ts",
               "import { fmt as format, Store } from './lib';\n\nexport function show(): string {\n"
               "  const s = new Store();\n  return format(s.get('a'));\n}\n");
    write_file(root / "web/util.js", "export function pick(a) {\n  return a;\n}\n");
    write_file(root / "web/main.js",
               "import { pick as choose } from './util.js';\nimport * as u from './util.js';\n\n"
               "function start() {\n  return choose(1) + u.pick(2);\n}\n");
    write_file(root / "web/tally.js", "export function tally(a) {\n  return a + 1;\n}\n");
    write_file(root / "web/count.js",
               "import { tally as total } from './tally.js';\n\nexport function count() {\n  return total(3);\n}\n");
    // C++ classes whose methods share names with each other and with a free function.
    write_file(root / "cpp/shape.hpp",
               "#pragma once\nclass Shape {\npublic:\n  virtual int area() const;\n  int id() const;\n};\n");
    write_file(root / "cpp/shape.cpp",
               "#include \"shape.hpp\"\n\nint Shape::area() const\n{\n  return 0;\n}\n\n"
               "int Shape::id() const\n{\n  return area();\n}\n");
    write_file(root / "cpp/square.cpp",
               "#include \"shape.hpp\"\n\nclass Square : public Shape {\npublic:\n  int area() const override\n  {\n"
               "    return side * side;\n  }\n  int side = 2;\n};\n\nint use_square()\n{\n  Square s;\n"
               "  return s.area() + s.id();\n}\n");
    write_file(root / "cpp/circle.cpp",
               "int area()\n{\n  return 3;\n}\n\nclass Circle {\npublic:\n  int radius() const\n  {\n"
               "    return area();\n  }\n};\n");
    write_file(root / "cpp/widget.hpp", "#pragma once\nclass Widget {\npublic:\n  int draw() const;\n};\n");
    write_file(root / "cpp/widget.cpp", "#include \"widget.hpp\"\n\nint Widget::draw() const\n{\n  return 1;\n}\n");
    write_file(root / "cpp/canvas.cpp",
               "class Canvas {\npublic:\n  int render() const\n  {\n    return 2;\n  }\n};\n\n"
               "int paint()\n{\n  return Canvas().render();\n}\n");
    for (int i = 0; i < kMethodCallers; ++i) write_file(root / method_caller(i), method_caller_text(i, "draw"));
    // Many files that call along a chain and into one definition, for a
    // branch switch that rewrites most of them.
    write_file(root / "include/gen.h", "int gen_base(void);\n");
    write_file(root / "src/gen_base.c", "int gen_base(void)\n{\n  return 1;\n}\n");
    for (int i = 0; i < kChainFiles; ++i) write_file(root / chain_file(i), chain_text(i, "gen_base"));
}

// The project's index, opened to read.
Result<base::Connection> open_index(const fs::path& home) {
    fs::path db;
    for (const auto& entry : fs::directory_iterator(home / ".quorvane" / "WORKSPACE")) {
        if (fs::exists(entry.path() / "index" / "quorvane.db")) db = entry.path() / "index" / "quorvane.db";
    }
    EXPECT_FALSE(db.empty());
    base::OpenOptions options;
    options.read_only = true;
    options.wal = false;
    return base::Connection::open(db, options);
}

// The files the index holds now, each with the hash of the text it was read from.
std::map<std::string, std::string> indexed_hashes(const fs::path& home) {
    std::map<std::string, std::string> hashes;
    auto conn = open_index(home);
    if (!conn) return hashes;
    auto stmt = conn->prepare("SELECT path, hash FROM files");
    while (stmt && stmt->step().value_or(false)) hashes[stmt->column<std::string>(0)] = stmt->column<std::string>(1);
    return hashes;
}

// The index's rows named by what they are (a symbol by its file, name, kind
// and line), so that two builds compare whatever ids they gave.
std::multiset<std::string> index_rows(const fs::path& home, const fs::path& root) {
    std::multiset<std::string> rows;
    auto conn = open_index(home);
    EXPECT_TRUE(conn) << conn.error().message;
    if (!conn) return rows;
    const std::string prefix = root.string() + "/";
    const auto cut = [&](std::string path) { return path.starts_with(prefix) ? path.substr(prefix.size()) : path; };
    {
        auto stmt = conn->prepare(
            "SELECT f.path, s.name, s.kind, s.line_start, s.line_end, COALESCE(p.name, ''), COALESCE(p.line_start, 0), "
            "COALESCE(s.signature, '') FROM symbols s JOIN files f ON f.id = s.file_id "
            "LEFT JOIN symbols p ON p.id = s.parent_id");
        EXPECT_TRUE(stmt);
        while (stmt && stmt->step().value_or(false)) {
            rows.insert(
                json::array({"symbol", cut(stmt->column<std::string>(0)), stmt->column<std::string>(1),
                             stmt->column<std::string>(2), stmt->column<std::int64_t>(3), stmt->column<std::int64_t>(4),
                             stmt->column<std::string>(5), stmt->column<std::int64_t>(6), stmt->column<std::string>(7)})
                    .dump());
        }
    }
    auto stmt = conn->prepare(
        "SELECT sf.path, s.name, s.line_start, r.target_name, r.kind, r.line, r.col, "
        "COALESCE(tf.path, ''), COALESCE(t.name, ''), COALESCE(t.line_start, 0), COALESCE(xf.path, '') "
        "FROM relations r JOIN symbols s ON s.id = r.source_id JOIN files sf ON sf.id = s.file_id "
        "LEFT JOIN symbols t ON t.id = r.target_id LEFT JOIN files tf ON tf.id = t.file_id "
        "LEFT JOIN files xf ON xf.id = r.target_file_id");
    EXPECT_TRUE(stmt);
    while (stmt && stmt->step().value_or(false)) {
        rows.insert(
            json::array({"relation", cut(stmt->column<std::string>(0)), stmt->column<std::string>(1),
                         stmt->column<std::int64_t>(2), stmt->column<std::string>(3), stmt->column<std::string>(4),
                         stmt->column<std::int64_t>(5), stmt->column<std::int64_t>(6),
                         cut(stmt->column<std::string>(7)), stmt->column<std::string>(8), stmt->column<std::int64_t>(9),
                         cut(stmt->column<std::string>(10))})
                .dump());
    }
    return rows;
}

// What one side holds that the other does not, for the failure message.
std::string difference(const std::multiset<std::string>& a, const std::multiset<std::string>& b) {
    std::vector<std::string> only;
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only));
    std::string text;
    for (const auto& row : only) text += "  " + row + "\n";
    return text;
}

void run(const fs::path& dir, const std::string& command) {
    ASSERT_EQ(std::system(("cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// The paths (relative) whose writes and removals the watcher reports.
struct Awaited {
    Awaited(std::vector<std::string> written_paths, std::vector<std::string> removed_paths = {})
        : written(std::move(written_paths)), removed(std::move(removed_paths)) {}
    std::vector<std::string> written;
    std::vector<std::string> removed;
};

struct Edit {
    const char* kind;
    // Changes the tree; returns what the watcher reports of it.
    std::function<Awaited(const fs::path&)> apply;
};

// Writes `files` back as the project first had them; answers their paths.
std::vector<std::string> written_as_first(const fs::path& root, std::initializer_list<const char*> files) {
    const fs::path fresh = root.parent_path() / "first";
    write_project(fresh);
    std::vector<std::string> written;
    for (const char* file : files) {
        write_file(root / file, read(fresh / file));
        written.push_back(file);
    }
    fs::remove_all(fresh);
    return written;
}

// The edit that deletes `files`, which the watcher reports removed.
std::function<Awaited(const fs::path&)> deleted(std::vector<std::string> files) {
    return [files](const fs::path& root) {
        for (const auto& file : files) fs::remove(root / file);
        return Awaited{{}, files};
    };
}

// The project's watch starts after its index is built, and again after each
// rebuild: edits made before it starts are not reported one by one.
class WatchStarts {
public:
    WatchStarts(Server& server, fs::path project) : stream_(server), project_(std::move(project)) {}
    // Waits for the watch's next start after the one the last call waited for.
    bool next() {
        ++seen_;
        return quorvane::testing::wait_until(
            [&] {
                int started = 0;
                for (const json& payload : stream_.payloads("WatchStarted")) {
                    if (payload.value("root", "") == project_.string()) ++started;
                }
                return started >= seen_;
            },
            std::chrono::seconds(30));
    }

private:
    EventWatch stream_;
    fs::path project_;
    int seen_ = 0;
};

// A server with `project` open, its first build done and its watch started,
// so the edits made from then on are reported one by one; `started` says the
// watch started.
struct WatchedServer {
    WatchedServer(World& world, const fs::path& project) : server(world), watch(server, project) {
        open_and_index(server, project);
        started = !::testing::Test::HasFatalFailure() && watch.next();
    }
    Server server;
    WatchStarts watch;
    bool started = false;
};

std::vector<std::string> lines_of(const fs::path& dir, const std::string& command) {
    std::vector<std::string> lines;
    FILE* out = ::popen(("cd '" + dir.string() + "' && " + command).c_str(), "r");
    if (!out) return lines;
    char buffer[4096];
    std::string text;
    while (std::fgets(buffer, sizeof buffer, out)) text += buffer;
    ::pclose(out);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// A real checkout of another branch, with what it writes and removes (a
// file that becomes a link is removed too).
Awaited check_out(const fs::path& root, const std::string& branch) {
    const auto changed = lines_of(root, "git diff --no-renames --name-only HEAD " + branch);
    run(root, "git checkout -q " + branch);
    Awaited awaited{{}};
    for (const auto& path : changed) {
        std::error_code ec;
        (fs::is_regular_file(fs::symlink_status(root / path, ec)) ? awaited.written : awaited.removed).push_back(path);
    }
    return awaited;
}

TEST(IndexEditKinds, AfterEachKindOfEditTheRowsAreThoseOfAFreshBuild) {
    World world;
    quorvane::testing::TempDir projects;
    const fs::path project = fs::canonical(projects.path()) / "tree";
    write_project(project);
    run(project, "git init -q -b main && git add -A && git -c user.name=t -c user.email=t@t commit -q -m one");
    // The branch a switch goes to: a board changed, one gone, one new, a
    // header changed, and the header every board includes comes.
    run(project, "git checkout -q -b other");
    write_file(
        project / "arch/board1/board.c",
        "#include <stdio.h>\n#include \"../../include/util.h\"\n\nint up_init(void)\n{\n  return 1;\n}\n\nint board_start1(void)\n{\n  return up_init() + twice(7);\n}\n");
    fs::remove(project / "arch/board2/board.c");
    write_file(
        project / "arch/board9/board.c",
        "#include <stdio.h>\n#include \"../../include/util.h\"\n\nint up_init(void)\n{\n  return twice(9);\n}\n");
    write_file(project / "include/util.h",
               "#ifndef UTIL_H\n#define UTIL_H\nint helper(int v);\nint up_init(void);\nint twice(int v);\n#endif\n");
    write_file(project / "include/board.h", "#define BOARD_COUNT 6\n");
    run(project, "git add -A && git -c user.name=t -c user.email=t@t commit -q -m two && git checkout -q main");
    // A branch that renames the function every chain file calls, drops a
    // third of the chain and brings new callers.
    run(project, "git checkout -q -b wide");
    write_file(project / "include/gen.h", "int gen_root(void);\n");
    write_file(project / "src/gen_base.c", "int gen_root(void)\n{\n  return 2;\n}\n");
    for (int i = 0; i < kChainFiles; ++i) {
        if (i % 3 == 2) {
            fs::remove(project / chain_file(i));
        } else {
            write_file(project / chain_file(i), chain_text(i, "gen_root"));
        }
    }
    for (int i = 0; i < 20; ++i) {
        write_file(project / ("gen/w" + std::to_string(i) + ".c"),
                   "int gen_w" + std::to_string(i) + "(void)\n{\n  return gen_fn" + std::to_string(3 * i + 2) +
                       "() + gen_root();\n}\n");
    }
    run(project, "git add -A && git -c user.name=t -c user.email=t@t commit -q -m wide && git checkout -q main");

    const auto append = [](const fs::path& file, const std::string& text) { write_file(file, read(file) + text); };
    const std::vector<Edit> edits = {
        {"source beside its header deleted", deleted({"lib/pair.c"})},
        {"source beside its header back", [](const fs::path& root) { return written_as_first(root, {"lib/pair.c"}); }},
        {"header beside its source deleted", deleted({"lib/pair.h"})},
        {"header beside its source back", [](const fs::path& root) { return written_as_first(root, {"lib/pair.h"}); }},
        {"angle-bracket header deleted", deleted({"inc/angle.h"})},
        {"angle-bracket header back", [](const fs::path& root) { return written_as_first(root, {"inc/angle.h"}); }},
        {"angle-bracket header and its source deleted", deleted({"inc/angle.h", "inc/angle.c"})},
        {"angle-bracket header and its source back",
         [](const fs::path& root) {
             return written_as_first(root, {"inc/angle.h", "inc/angle.c"});
         }},
        {"touch",
         [](const fs::path& root) {
             // A later second than the files were written in: the bytes stay, the time moves.
             const timespec later[2] = {{::time(nullptr) + 3, 0}, {::time(nullptr) + 3, 0}};
             for (const char* file : {"src/util.c", "arch/board3/board.c"}) {
                 EXPECT_EQ(::utimensat(AT_FDCWD, (root / file).c_str(), later, 0), 0);
             }
             return std::vector<std::string>{"src/util.c", "arch/board3/board.c"};
         }},
        {"function added",
         [&](const fs::path& root) {
             append(root / "src/extra.c",
                    "\nint added_one(void)\n{\n  return 1;\n}\n\nint proto_only(void)\n{\n  return 3;\n}\n");
             append(root / "py/lib.py", "\n\ndef added_two():\n    return 2\n");
             return std::vector<std::string>{"src/extra.c", "py/lib.py"};
         }},
        {"function with calls added",
         [&](const fs::path& root) {
             append(root / "arch/board0/board.c",
                    "\nint caller(void)\n{\n  return up_init() + util_only() + twice(3);\n}\n");
             append(root / "src/util.c", "\nint caller2(void)\n{\n  return util_only() + helper(4);\n}\n");
             append(root / "py/app.py", "\n\ndef main():\n    return App().run() + step(5)\n");
             return std::vector<std::string>{"arch/board0/board.c", "src/util.c", "py/app.py"};
         }},
        {"function removed",
         [](const fs::path& root) {
             // The helper many files call, and the function added before.
             write_file(root / "src/extra.c",
                        "#include <stdio.h>\n\nint twice(int v)\n{\n  return helper(helper(v));\n}\n");
             write_file(root / "py/lib.py", "def step(value):\n    return value + 1\n");
             write_file(root / "include/inner.h", "#define INNER 1\n");
             return std::vector<std::string>{"src/extra.c", "py/lib.py", "include/inner.h"};
         }},
        {"function renamed",
         [](const fs::path& root) {
             std::string text = read(root / "arch/board4/board.c");
             text.replace(text.find("int up_init(void)"), 17, "int up_start(void)");
             write_file(root / "arch/board4/board.c", text);
             std::string util = read(root / "src/util.c");
             util.replace(util.find("int helper(int v)"), 17, "int helper_of(int v)");
             write_file(root / "src/util.c", util);
             return std::vector<std::string>{"arch/board4/board.c", "src/util.c"};
         }},
        {"file deleted",
         [](const fs::path& root) {
             fs::remove(root / "arch/board5/board.c");
             return std::vector<std::string>{};
         }},
        {"files appear",
         [](const fs::path& root) {
             // The header and the definition the board waits for (the header's
             // late_fast takes the place of src/fast.c's for the board that
             // includes it), and a copy of the board under a new name (every
             // name of it defined already).
             write_file(root / "include/late.h",
                        "#define LATE_BASE 3\nint late_init(void);\n\n"
                        "static inline int late_fast(void)\n{\n  return 4;\n}\n");
             write_file(root / "src/late.c",
                        "#include \"../include/late.h\"\n\nint late_init(void)\n{\n"
                        "  return LATE_BASE + util_only();\n}\n");
             fs::copy_file(root / "arch/board3/board.c", root / "arch/board3/board_copy.c");
             return std::vector<std::string>{"include/late.h", "src/late.c", "arch/board3/board_copy.c"};
         }},
        {"branch switch",
         [](const fs::path& root) {
             // The edits so far go, then the other branch's files come.
             run(root, "git stash -q -u && git checkout -q other");
             return std::vector<std::string>{"src/extra.c",         "py/lib.py",           "arch/board4/board.c",
                                             "src/util.c",          "arch/board0/board.c", "py/app.py",
                                             "arch/board5/board.c", "arch/board1/board.c", "arch/board9/board.c",
                                             "include/util.h",      "include/board.h",     "include/inner.h"};
         }},
        {"branch switch back",
         [](const fs::path& root) {
             // The board that went comes back in its folder; the new board
             // goes with its folder, and the header every board includes goes.
             run(root, "git checkout -q main");
             return std::vector<std::string>{"arch/board2/board.c", "arch/board1/board.c", "include/util.h"};
         }},
        {"edits back",
         [](const fs::path& root) {
             // The files that appeared before (the header the board waits
             // for among them) come again with the edits.
             run(root, "git stash pop -q");
             return std::vector<std::string>{
                 "include/late.h",      "src/late.c", "arch/board3/board_copy.c", "src/extra.c", "py/lib.py",
                 "arch/board4/board.c", "src/util.c", "arch/board0/board.c",      "py/app.py",   "include/inner.h"};
         }},
        {"branch switch of many files",
         [](const fs::path& root) {
             run(root, "git add -A && git -c user.name=t -c user.email=t@t commit -q -m three");
             return check_out(root, "wide");
         }},
        {"branch switch of many files back", [](const fs::path& root) { return check_out(root, "main"); }},
        {"C++ method added and one renamed",
         [&](const fs::path& root) {
             // Square gains a method its caller calls; Shape's id is renamed
             // while a caller of it stays.
             std::string square = read(root / "cpp/square.cpp");
             square.replace(square.find("  int side = 2;"), 0,
                            "  int perimeter() const\n  {\n    return 4 * side;\n  }\n");
             square.replace(square.find("s.area() + s.id()"), 17, "s.area() + s.id() + s.perimeter()");
             write_file(root / "cpp/square.cpp", square);
             std::string shape = read(root / "cpp/shape.cpp");
             shape.replace(shape.find("Shape::id()"), 11, "Shape::ident()");
             write_file(root / "cpp/shape.cpp", shape);
             append(root / "cpp/circle.cpp", "\nint Circle_area()\n{\n  return Circle().radius() + area();\n}\n");
             return std::vector<std::string>{"cpp/square.cpp", "cpp/shape.cpp", "cpp/circle.cpp"};
         }},
        {"imported function or alias renamed while the other side stays",
         [](const fs::path& root) {
             std::string main = read(root / "web/main.js");
             main.replace(main.find("pick as choose"), 14, "pick as select");
             main.replace(main.find("choose(1)"), 9, "select(1)");
             write_file(root / "web/main.js", main);
             write_file(root / "web/tally.js", "export function tally2(a) {\n  return a + 1;\n}\n");
             // Aliases changed where the import names a module or a path
             // without its extension.
             write_file(root / "py/use.py",
                        "from pkg.tools import tool as tt\nfrom pkg import tools\n\n\ndef go():\n"
                        "    return tt() + tools.other()\n");
             std::string app = read(root / "web/app.ts");
             app.replace(app.find("fmt as format"), 13, "fmt as render");
             app.replace(app.find("format(s.get"), 6, "render");
             write_file(root / "web/app.ts", app);
             return std::vector<std::string>{"web/main.js", "web/tally.js", "py/use.py", "web/app.ts"};
         }},
        {"functions moved to another file",
         [](const fs::path& root) {
             // util_only moves to a new file, Store to a module of its own
             // that the old one exports it from: callers and importers stay.
             std::string util = read(root / "src/util.c");
             const auto at = util.find("int util_only(void)");
             const auto end = util.find("}\n", at) + 2;
             const std::string moved = util.substr(at, end - at);
             util.erase(at, end - at);
             write_file(root / "src/util.c", util);
             write_file(root / "src/moved.c", "#include \"../include/util.h\"\n\n" + moved);
             std::string ts = read(root / "web/lib.ts");
             const auto store = ts.find("export class Store");
             write_file(root / "web/store.ts", ts.substr(store));
             write_file(root / "web/lib.ts", "export { Store } from './store';\n\n" + ts.substr(0, store));
             return std::vector<std::string>{"src/util.c", "src/moved.c", "web/store.ts", "web/lib.ts"};
         }},
        {"header functions removed while callers stay",
         [](const fs::path& root) {
             write_file(root / "include/util.h", "#ifndef UTIL_H\n#define UTIL_H\nint helper(int v);\n#endif\n");
             write_file(root / "include/late.h", "#define LATE_BASE 3\nint late_init(void);\n");
             write_file(root / "cpp/shape.hpp", "#pragma once\nclass Shape {\npublic:\n  int ident() const;\n};\n");
             return std::vector<std::string>{"include/util.h", "include/late.h", "cpp/shape.hpp"};
         }},
        {"files deleted and restored in one batch",
         [](const fs::path& root) {
             for (const char* file : {"src/moved.c", "py/pkg/tools.py", "web/util.js", "include/late.h"}) {
                 const std::string text = read(root / file);
                 fs::remove(root / file);
                 write_file(root / file, text);
             }
             return std::vector<std::string>{"src/moved.c", "py/pkg/tools.py", "web/util.js", "include/late.h"};
         }},
        {"edits that undo each other in one batch",
         [&](const fs::path& root) {
             // A rename and its undoing, a file that comes and goes, a
             // function added and taken out again; one real edit at the end.
             const std::string extra = read(root / "src/extra.c");
             std::string renamed = extra;
             renamed.replace(renamed.find("int twice("), 10, "int thrice(");
             write_file(root / "src/extra.c", renamed);
             write_file(root / "src/brief.c",
                        "int twice(int v)\n{\n  return v;\n}\n\nint util_only(void)\n{\n  return 0;\n}\n");
             write_file(root / "py/pkg/tools.py", read(root / "py/pkg/tools.py") + "\n\ndef tool():\n    return 9\n");
             write_file(root / "src/extra.c", extra);
             fs::remove(root / "src/brief.c");
             std::string tools = read(root / "py/pkg/tools.py");
             tools.erase(tools.find("\n\ndef tool():"));
             write_file(root / "py/pkg/tools.py", tools + "\n");
             append(root / "src/proto_use.c", "\nint proto_more(void)\n{\n  return twice(1) + util_only();\n}\n");
             return std::vector<std::string>{"src/extra.c", "py/pkg/tools.py", "src/proto_use.c"};
         }},
        {"files copied under new names",
         [](const fs::path& root) {
             const std::vector<std::pair<std::string, std::string>> copies = {
                 {"py/pkg/tools.py", "py/pkg/tools_copy.py"},
                 {"web/lib.ts", "web/lib_copy.ts"},
                 {"cpp/circle.cpp", "cpp/circle2.cpp"},
                 {"include/util.h", "include/util_copy.h"}};
             std::vector<std::string> written;
             for (const auto& [from, to] : copies) {
                 fs::copy_file(root / from, root / to);
                 written.push_back(to);
             }
             return written;
         }},
        {"files replaced by links",
         [](const fs::path& root) {
             // A link is left alone as the walk leaves it: the file it
             // replaced is gone from the index.
             fs::remove(root / "src/fast.c");
             fs::create_symlink("late.c", root / "src/fast.c");
             fs::remove(root / "web/util.js");
             write_file(root.parent_path() / "outside.js", "export function pick(a) {\n  return a;\n}\n");
             fs::create_symlink(root.parent_path() / "outside.js", root / "web/util.js");
             return Awaited{{}, {"src/fast.c", "web/util.js"}};
         }},
        {"imported functions back under their aliases",
         [](const fs::path& root) {
             // The function its importer calls under an alias comes back in
             // the module written again, and in a new file where a link was.
             write_file(root / "web/tally.js", "export function tally(a) {\n  return a + 1;\n}\n");
             fs::remove(root / "web/util.js");
             write_file(root / "web/util.js", "export function pick(a) {\n  return a;\n}\n");
             return std::vector<std::string>{"web/tally.js", "web/util.js"};
         }},
        {"branch switch that takes every edit back",
         [](const fs::path& root) {
             run(root, "git add -A && git -c user.name=t -c user.email=t@t commit -q -m four");
             return check_out(root, "wide");
         }},
        {"branch switch that brings every edit again", [](const fs::path& root) { return check_out(root, "main"); }},
        {"C++ methods back as they were",
         [](const fs::path& root) {
             // The files as first written: Square's method goes, Shape's id
             // and area come back under their callers.
             return written_as_first(root, {"cpp/square.cpp", "cpp/shape.cpp", "cpp/shape.hpp", "cpp/circle.cpp"});
         }},
        {"functions imported through module paths removed",
         [](const fs::path& root) {
             // Their callers wait, or take a namesake of another file.
             write_file(root / "py/pkg/mod.py", "def h():\n    return 3\n");
             write_file(root / "web/jslib.js", "export function kit(a) {\n  return a;\n}\n");
             write_file(root / "web/kit/index.js", "export const version = 1;\n");
             return std::vector<std::string>{"py/pkg/mod.py", "web/jslib.js", "web/kit/index.js"};
         }},
        {"functions imported through module paths back",
         [](const fs::path& root) {
             return written_as_first(root, {"py/pkg/mod.py", "web/jslib.js", "web/kit/index.js"});
         }},
        {"files imported through module paths deleted",
         [](const fs::path& root) {
             for (const char* file : {"py/pkg/mod.py", "web/jslib.js", "web/kit/index.js"}) fs::remove(root / file);
             return Awaited{{}, {"py/pkg/mod.py", "web/jslib.js", "web/kit/index.js"}};
         }},
        {"files imported through module paths back",
         [](const fs::path& root) {
             return written_as_first(root, {"py/pkg/mod.py", "web/jslib.js", "web/kit/index.js"});
         }},
        {"file others import renamed with git mv",
         [](const fs::path& root) {
             // A header its 150 includers keep naming, and a module and a
             // script whose importers follow the new names.
             run(root, "git add -A && git -c user.name=t -c user.email=t@t commit -q -m five");
             run(root,
                 "git mv include/gen.h include/gen_decl.h && git mv py/pkg/tools.py py/pkg/toolbox.py && "
                 "git mv web/tally.js web/tallies.js");
             std::string use = read(root / "py/use.py");
             for (auto at = use.find("tools"); at != std::string::npos; at = use.find("tools", at + 7))
                 use.replace(at, 5, "toolbox");
             write_file(root / "py/use.py", use);
             std::string count = read(root / "web/count.js");
             count.replace(count.find("./tally.js"), 10, "./tallies.js");
             write_file(root / "web/count.js", count);
             return Awaited{{"include/gen_decl.h", "py/pkg/toolbox.py", "web/tallies.js", "py/use.py", "web/count.js"},
                            {"include/gen.h", "py/pkg/tools.py", "web/tally.js"}};
         }},
        {"files renamed back with git mv",
         [](const fs::path& root) {
             run(root,
                 "git checkout -q -- . && git mv include/gen_decl.h include/gen.h && "
                 "git mv py/pkg/toolbox.py py/pkg/tools.py && git mv web/tallies.js web/tally.js");
             return Awaited{{"include/gen.h", "py/pkg/tools.py", "web/tally.js", "py/use.py", "web/count.js"},
                            {"include/gen_decl.h", "py/pkg/toolbox.py", "web/tallies.js"}};
         }},
        {"functions moved between files in one save",
         [](const fs::path& root) {
             // From one file that stays to another that stays.
             std::string late = read(root / "src/late.c");
             const auto at = late.find("int late_init(void)");
             const std::string moved = late.substr(at);
             late.erase(at);
             write_file(root / "src/late.c", late);
             write_file(root / "src/util.c", read(root / "src/util.c") + "\n" + moved);
             std::string tools = read(root / "py/pkg/tools.py");
             const auto other = tools.find("def other():");
             write_file(root / "py/pkg/mod.py", read(root / "py/pkg/mod.py") + "\n\n" + tools.substr(other));
             write_file(root / "py/pkg/tools.py", tools.substr(0, other));
             return std::vector<std::string>{"src/late.c", "src/util.c", "py/pkg/tools.py", "py/pkg/mod.py"};
         }},
        {"header includes changed",
         [](const fs::path& root) {
             // One board stops including a header, another starts.
             std::string three = read(root / "arch/board3/board.c");
             three.erase(three.find("#include \"../../include/late.h\"\n"), 32);
             write_file(root / "arch/board3/board.c", three);
             std::string zero = read(root / "arch/board0/board.c");
             zero.replace(zero.find("#include \"../../include/board.h\""), 0, "#include \"../../include/late.h\"\n");
             write_file(root / "arch/board0/board.c", zero + "\nint board_fast(void)\n{\n  return late_fast();\n}\n");
             return std::vector<std::string>{"arch/board3/board.c", "arch/board0/board.c"};
         }},
        {"class method renamed under its callers",
         [](const fs::path& root) {
             // The callers wait; the other class's method of the new name
             // is no target of theirs.
             for (const char* file : {"cpp/widget.hpp", "cpp/widget.cpp"}) {
                 std::string text = read(root / file);
                 text.replace(text.find("draw"), 4, "render");
                 write_file(root / file, text);
             }
             return std::vector<std::string>{"cpp/widget.hpp", "cpp/widget.cpp"};
         }},
        {"class method renamed with its callers in many files",
         [](const fs::path& root) {
             // A new name, and every caller renamed with it in the same batch.
             for (const char* file : {"cpp/widget.hpp", "cpp/widget.cpp"}) {
                 std::string text = read(root / file);
                 text.replace(text.find("render"), 6, "paint_all");
                 write_file(root / file, text);
             }
             std::vector<std::string> written = {"cpp/widget.hpp", "cpp/widget.cpp"};
             for (int i = 0; i < kMethodCallers; ++i) {
                 write_file(root / method_caller(i), method_caller_text(i, "paint_all"));
                 written.push_back(method_caller(i));
             }
             return written;
         }},
        {"file behind a link edited and a link replaced by its file",
         [&](const fs::path& root) {
             append(root / "src/late.c", "\nint late_more(void)\n{\n  return late_fast();\n}\n");
             fs::remove(root / "src/fast.c");
             write_file(root / "src/fast.c", "int late_fast(void)\n{\n  return 6;\n}\n");
             return std::vector<std::string>{"src/late.c", "src/fast.c"};
         }},
        {"files emptied and filled again at once",
         [](const fs::path& root) {
             // The watcher may see either text first; the last one stays.
             for (const char* file : {"src/util.c", "py/lib.py", "web/tally.js"}) {
                 const std::string text = read(root / file);
                 const std::string name = file;
                 write_file(root / file, "");
                 write_file(root / file,
                            text + (name.ends_with(".py")   ? "\n\ndef refilled():\n    return 0\n"
                                    : name.ends_with(".js") ? "\nexport function refilled() {\n  return 0;\n}\n"
                                                            : "\nint refilled(void)\n{\n  return 0;\n}\n"));
             }
             return std::vector<std::string>{"src/util.c", "py/lib.py", "web/tally.js"};
         }},
    };

    WatchedServer running(world, project);
    ASSERT_TRUE(running.started);
    Server& server = running.server;
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.kind);
        {
            EventWatch events(server);
            const std::string kind = edit.kind;
            const Awaited awaited = edit.apply(project);
            // Each path is done once its event came or, since a stream that
            // falls far behind loses the oldest events (a switch of many files
            // on a busy machine), once the index holds it as the disk does.
            const auto reported = [&](std::string_view type, const std::string& path) {
                for (const json& payload : events.payloads(type)) {
                    if (payload.value("path", "") == path) return true;
                }
                return false;
            };
            std::vector<std::string> waiting;
            const bool settled = quorvane::testing::wait_until(
                [&] {
                    waiting.clear();
                    const auto indexed = indexed_hashes(world.home());
                    for (const auto& path : awaited.removed) {
                        // A file that went with its folder goes with the folder's removal.
                        std::string gone = path;
                        while (gone.find('/') != std::string::npos &&
                               !fs::exists(project / fs::path(gone).parent_path())) {
                            gone = fs::path(gone).parent_path().string();
                        }
                        if (reported(gone == path ? "StoreFileRemoved" : "StoreDirectoryRemoved", gone)) continue;
                        if (!indexed.contains((project / path).string())) continue;
                        waiting.push_back(path);
                    }
                    for (const auto& path : awaited.written) {
                        if (reported("WatchFileReindexed", path)) continue;
                        const auto row = indexed.find((project / path).string());
                        if (row != indexed.end() && row->second == base::blake3_hex(read(project / path))) continue;
                        waiting.push_back(path);
                    }
                    return waiting.empty();
                },
                std::chrono::seconds(120));
            EXPECT_TRUE(settled) << "still waiting for " << json(waiting).dump();
            if (kind == "file deleted") {
                EXPECT_TRUE(events.wait_for("StoreFileRemoved", [](const json& payload) {
                    return payload.value("path", "") == "arch/board5/board.c";
                }));
            }
            if (kind == "branch switch back") {
                EXPECT_TRUE(events.wait_for("StoreDirectoryRemoved", [](const json& payload) {
                    return payload.value("path", "") == "arch/board9";
                }));
                EXPECT_TRUE(events.wait_for("StoreFileRemoved", [](const json& payload) {
                    return payload.value("path", "") == "include/board.h";
                }));
            }
            if (kind == "edits back") {
                // The deleted board goes again, and git takes its emptied folder.
                EXPECT_TRUE(events.wait_for("StoreDirectoryRemoved", [](const json& payload) {
                    return payload.value("path", "") == "arch/board5";
                }));
            }
            if (kind == "branch switch") {
                // Its folder goes with it: one removal of the folder.
                EXPECT_TRUE(events.wait_for("StoreDirectoryRemoved", [](const json& payload) {
                    return payload.value("path", "") == "arch/board2";
                }));
            }
        }
        // The watcher's last write of a batch may trail its last event by the
        // batch's commit: the rows are read once they stop moving.
        std::multiset<std::string> watched = index_rows(world.home(), project);
        for (int settle = 0; settle < 50; ++settle) {
            EventWatch quiet(server);
            if (!quiet.wait_for("WatchFileReindexed", 1, std::chrono::milliseconds(1200))) break;
            watched = index_rows(world.home(), project);
        }
        watched = index_rows(world.home(), project);
        auto rebuilt = server.send(json_post("/api/reindex"));
        ASSERT_EQ(rebuilt.status, 200) << rebuilt.body;
        const std::multiset<std::string> fresh = index_rows(world.home(), project);
        ASSERT_TRUE(running.watch.next());
        EXPECT_GT(fresh.size(), 40u);
        EXPECT_TRUE(watched == fresh) << "only after the watcher:\n"
                                      << difference(watched, fresh) << "only after a fresh build:\n"
                                      << difference(fresh, watched);
    }
}

// Whether the index holds every file of the tree (but git's) as the disk
// does, and no other.
bool holds_the_disk(const fs::path& home, const fs::path& root) {
    auto indexed = indexed_hashes(home);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || it->is_symlink()) continue;
        const auto row = indexed.find(it->path().string());
        if (row == indexed.end() || row->second != base::blake3_hex(read(it->path()))) return false;
        indexed.erase(row);
    }
    return indexed.empty();
}

// Once the index holds the disk and the watcher is quiet, its rows are a
// fresh build's of the same files.
void expect_rows_of_a_fresh_build(Server& server, const World& world, const fs::path& project) {
    EXPECT_TRUE(
        quorvane::testing::wait_until([&] { return holds_the_disk(world.home(), project); }, std::chrono::seconds(120)))
        << "the index never held the files on disk";
    for (int settle = 0; settle < 50; ++settle) {
        EventWatch quiet(server);
        if (!quiet.wait_for("WatchFileReindexed", 1, std::chrono::milliseconds(1200))) break;
    }
    const std::multiset<std::string> watched = index_rows(world.home(), project);
    auto rebuilt = server.send(json_post("/api/reindex"));
    ASSERT_EQ(rebuilt.status, 200) << rebuilt.body;
    const std::multiset<std::string> fresh = index_rows(world.home(), project);
    EXPECT_GT(fresh.size(), 40u);
    EXPECT_TRUE(watched == fresh) << "only after the edits:\n"
                                  << difference(watched, fresh) << "only after a fresh build:\n"
                                  << difference(fresh, watched);
}

// Edits of each kind to the tree write_project makes: a function added
// that others call, a file removed, one added, a Python function renamed
// with its caller.
void edit_tree(const fs::path& root, const std::string& tag) {
    write_file(root / "src/extra.c", read(root / "src/extra.c") + "\nint proto_only(void)\n{\n  return 3;\n}\n");
    fs::remove(root / "arch/board5/board.c");
    write_file(root / ("src/" + tag + ".c"), "int " + tag + "(void)\n{\n  return up_init() + util_only();\n}\n");
    std::string lib = read(root / "py/lib.py");
    lib.replace(lib.find("def step("), 9, "def stride(");
    write_file(root / "py/lib.py", lib + "\n\ndef step(value):\n    return stride(value)\n");
}

// A tree large enough that its first build takes a while on any machine.
void write_large_project(const fs::path& root) {
    write_project(root);
    for (int i = 0; i < 1500; ++i) {
        write_file(root / ("bulk/b" + std::to_string(i) + ".c"),
                   "#include \"../include/gen.h\"\n\nint bulk" + std::to_string(i) +
                       "(void)\n{\n  return gen_base() + util_only();\n}\n");
    }
}

// A user folder and the large tree in a folder of its own.
struct LargeTree {
    World world;
    quorvane::testing::TempDir projects;
    fs::path project = fs::canonical(projects.path()) / "tree";
    LargeTree() { write_large_project(project); }
};

// C functions declared in the file that defines them (a prototype above the
// definition) whose definition moves to another file and comes back, under
// callers in other files: a definition ranks above a declaration wherever
// the two stand, so each caller takes the definition a fresh build gives it.
TEST(IndexEditKinds, DefinitionsLeavingAndJoiningTheirDeclarationsEndWithTheRowsOfAFreshBuild) {
    World world;
    quorvane::testing::TempDir projects;
    const fs::path project = fs::canonical(projects.path()) / "tree";
    const std::string declared = "int shared_fn(int v);\nint other_fn(int v);\n\n";
    const std::string definition = "int shared_fn(int v)\n{\n  return v + other_fn(v);\n}\n\n";
    const std::string user = "int decl_user(void)\n{\n  return shared_fn(2);\n}\n";
    write_file(project / "src/decl.c", declared + definition + "int other_fn(int v)\n{\n  return v;\n}\n\n" + user);
    for (int i = 0; i < 16; ++i) {
        write_file(project / ("src/caller" + std::to_string(i) + ".c"),
                   "int caller" + std::to_string(i) + "(void)\n{\n  return shared_fn(" + std::to_string(i) +
                       ") + other_fn(1);\n}\n");
    }
    struct Corner {
        const char* name;
        std::function<void(const fs::path&)> apply;
    };
    const std::vector<Corner> corners = {
        {"a definition moved out while its declaration stays",
         [&](const fs::path& root) {
             // The file it moves to is seen first: the callers then lose
             // the definition they had, beside the declaration left.
             write_file(root / "src/_moved.c", definition);
             write_file(root / "src/decl.c", declared + "int other_fn(int v)\n{\n  return v;\n}\n\n" + user);
         }},
        {"the file it moved to deleted", [](const fs::path& root) { fs::remove(root / "src/_moved.c"); }},
        {"the definition back beside its declaration",
         [&](const fs::path& root) {
             write_file(root / "src/decl.c",
                        declared + definition + "int other_fn(int v)\n{\n  return v;\n}\n\n" + user);
         }},
    };
    WatchedServer running(world, project);
    ASSERT_TRUE(running.started);
    Server& server = running.server;
    for (const Corner& corner : corners) {
        SCOPED_TRACE(corner.name);
        corner.apply(project);
        expect_rows_of_a_fresh_build(server, world, project);
        ASSERT_TRUE(running.watch.next());
    }
}

TEST(IndexEditKinds, EditsDuringTheFirstBuildEndWithTheRowsOfAFreshBuild) {
    LargeTree tree;
    World& world = tree.world;
    const fs::path& project = tree.project;
    Server server(world);
    EventWatch events(server);
    auto opened = server.send(json_post("/api/projects/open", json{{"path", project.string()}}));
    ASSERT_EQ(opened.status, 200) << opened.body;
    // The build has listed the files and is reading them.
    ASSERT_TRUE(events.wait_for("IndexStarted"));
    edit_tree(project, "during_build");
    ASSERT_TRUE(events.wait_for("IndexCompleted"));
    expect_rows_of_a_fresh_build(server, world, project);
}

TEST(IndexEditKinds, EditsRightAfterARestartEndWithTheRowsOfAFreshBuild) {
    LargeTree tree;
    World& world = tree.world;
    const fs::path& project = tree.project;
    {
        Server server(world);
        open_and_index(server, project);
    }
    // As soon as the server is back, whether or not its watch is set yet.
    Server server(world);
    edit_tree(project, "after_start");
    expect_rows_of_a_fresh_build(server, world, project);
}

// Folders renamed and moved through the file routes (the explorer's rename
// and drag): the route writes the folder's files itself, parsed together
// and stored in groups, and its callers' relations are chosen again once.
TEST(IndexEditKinds, FoldersRenamedAndMovedThroughTheRoutesEndWithTheRowsOfAFreshBuild) {
    LargeTree tree;
    World& world = tree.world;
    const fs::path& project = tree.project;
    Server server(world);
    open_and_index(server, project);
    const auto renamed = server.send(json_post("/api/files/rename", json{{"src", "bulk"}, {"name", "bulk_moved"}}));
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    const auto moved = server.send(json_post("/api/files/move", json{{"src", "include"}, {"destDir", "src"}}));
    ASSERT_EQ(moved.status, 200) << moved.body;
    const auto back = server.send(json_post("/api/files/rename", json{{"src", "bulk_moved"}, {"name", "bulk"}}));
    ASSERT_EQ(back.status, 200) << back.body;
    expect_rows_of_a_fresh_build(server, world, project);
}

// A header that angle-bracket includes name moved away from the source of
// its stem and back through the file routes: its includers no longer bring
// the source, then bring it again, as a fresh build of each tree has it.
TEST(IndexEditKinds, AHeaderMovedThroughTheRoutesEndsWithTheRowsOfAFreshBuild) {
    LargeTree tree;
    World& world = tree.world;
    const fs::path& project = tree.project;
    Server server(world);
    open_and_index(server, project);
    const auto away = server.send(json_post("/api/files/move", json{{"src", "inc/angle.h"}, {"destDir", "app"}}));
    ASSERT_EQ(away.status, 200) << away.body;
    expect_rows_of_a_fresh_build(server, world, project);
    const auto back = server.send(json_post("/api/files/move", json{{"src", "app/angle.h"}, {"destDir", "inc"}}));
    ASSERT_EQ(back.status, 200) << back.body;
    expect_rows_of_a_fresh_build(server, world, project);
}

// A pull or a branch switch made while the studio was closed is in the index
// once the project is open again, without a reindex.
TEST(IndexEditKinds, EditsWhileTheServerWasStoppedAreTakenInAtTheNextStart) {
    LargeTree tree;
    World& world = tree.world;
    const fs::path& project = tree.project;
    write_file(project / "lone/solo.c", "int solo_only(void)\n{\n  return 4;\n}\n");
    for (const auto& entry : fs::recursive_directory_iterator(project)) {
        if (entry.is_regular_file())
            fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - std::chrono::seconds(300));
    }
    {
        Server server(world);
        open_and_index(server, project);
    }
    // The tree was checked out long before, indexed a while ago, then edited
    // while the studio was closed: every time lies well before the restart.
    const auto now = fs::file_time_type::clock::now();
    const auto age = [](const fs::path& root, fs::file_time_type at) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (entry.is_regular_file()) fs::last_write_time(entry.path(), at);
        }
    };
    age(world.home() / ".quorvane" / "WORKSPACE", now - std::chrono::seconds(200));
    edit_tree(project, "while_stopped");
    for (const char* edited : {"src/extra.c", "src/while_stopped.c", "py/lib.py"})
        fs::last_write_time(project / edited, now - std::chrono::seconds(100));
    // A folder that became a link to itself under another name: its files
    // read through the link, but the folder the index holds them in is gone.
    fs::rename(project / "lone", project / "lone_real");
    fs::create_directory_symlink("lone_real", project / "lone");
    Server server(world);
    expect_rows_of_a_fresh_build(server, world, project);
}

// The kernel drops a watcher's events past its queue's bound
// (fs.inotify.max_queued_events); the watcher then catches up against the
// index. Files given old times while the events were lost (an archive
// unpacked, `cp -p`, `rsync -a`) are taken in like the others.
TEST(IndexEditKinds, EditsWhoseEventsTheKernelDroppedEndWithTheRowsOfAFreshBuild) {
    World world;
    quorvane::testing::TempDir projects;
    const fs::path project = fs::canonical(projects.path()) / "tree";
    write_project(project);
    Server server(world);
    EventWatch events(server);
    open_and_index(server, project);
    // The watch that follows the build.
    ASSERT_TRUE(events.wait_for("WatchStarted",
                                [&](const json& payload) { return payload.value("root", "") == project.string(); }));

    // A stopped server reads no events: the queue fills, and what comes
    // after is lost.
    ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
    int bound = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> bound;
    // Writes in a watched folder, two files in turn (the kernel folds an
    // event into the one before it only when they are alike).
    for (int i = 0; i < bound; ++i)
        write_file(project / "src" / (i % 2 ? "churn_a.c" : "churn_b.c"), std::to_string(i));
    fs::remove(project / "src/churn_a.c");
    fs::remove(project / "src/churn_b.c");
    edit_tree(project, "while_lost");
    // A file whose name a folder takes.
    fs::remove(project / "src/fast.c");
    write_file(project / "src/fast.c/inner.c", "int inner_fast(void)\n{\n  return 5;\n}\n");
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    write_file(project / "src/unpacked.c", "int from_the_archive(void)\n{\n  return helper(2);\n}\n");
    fs::last_write_time(project / "src/unpacked.c", long_ago);
    write_file(project / "py/lib.py", read(project / "py/lib.py") + "\n\ndef as_copied():\n    return step(4)\n");
    fs::last_write_time(project / "py/lib.py", long_ago);
    ASSERT_EQ(::kill(server.pid(), SIGCONT), 0);

    expect_rows_of_a_fresh_build(server, world, project);
}

// Corners of the watcher's work: each ends with the rows of a fresh build.
TEST(IndexEditKinds, CornersOfTheWatchEndWithTheRowsOfAFreshBuild) {
    World world;
    quorvane::testing::TempDir projects;
    const fs::path project = fs::canonical(projects.path()) / "tree";
    const fs::path outside = fs::canonical(projects.path()) / "outside";
    write_project(project);
    fs::create_directories(outside);
    const auto same_time = [](const std::vector<fs::path>& files) {
        const timespec at[2] = {{1700000000, 0}, {1700000000, 0}};
        for (const auto& file : files) EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), at, 0), 0) << file;
    };
    struct Corner {
        const char* name;
        // Readies the tree (its changes are indexed before `apply`).
        std::function<void(const fs::path&)> prepare;
        std::function<void(const fs::path&)> apply;
    };
    const std::vector<Corner> corners = {
        {"a file renamed over another of the same size and time",
         [&](const fs::path& root) {
             write_file(root / "src/over_a.c", "int over_a(void)\n{\n  return helper(1);\n}\n");
             write_file(root / "src/over_b.c", "int over_b(void)\n{\n  return helper(2);\n}\n");
             same_time({root / "src/over_a.c", root / "src/over_b.c"});
         },
         [](const fs::path& root) { fs::rename(root / "src/over_a.c", root / "src/over_b.c"); }},
        {"a folder moved out, a file in it edited, and moved back at once",
         {},
         [&](const fs::path& root) {
             fs::rename(root / "arch/board0", outside / "board0");
             write_file(outside / "board0/board.c",
                        read(outside / "board0/board.c") + "\nint while_out(void)\n{\n  return 0;\n}\n");
             fs::rename(outside / "board0", root / "arch/board0");
         }},
        {"a file replaced by a folder of its name at once",
         {},
         [](const fs::path& root) {
             fs::remove(root / "src/fast.c");
             write_file(root / "src/fast.c/inner.c", "int inner_fast(void)\n{\n  return 5;\n}\n");
         }},
        {"a folder replaced by a file of its name at once",
         [](const fs::path& root) {
             write_file(root / "src/unit.c/part.c", "int unit_part(void)\n{\n  return 2;\n}\n");
         },
         [](const fs::path& root) {
             fs::remove_all(root / "src/unit.c");
             write_file(root / "src/unit.c", "int unit_whole(void)\n{\n  return 2;\n}\n");
         }},
        {"a folder replaced by a link to it under another name",
         {},
         [](const fs::path& root) {
             fs::rename(root / "arch/board1", root / "arch/board1_real");
             fs::create_directory_symlink("board1_real", root / "arch/board1");
         }},
        {"a link to a folder outside",
         {},
         [&](const fs::path& root) {
             write_file(outside / "far/far.c", "int far_away(void)\n{\n  return 9;\n}\n");
             fs::create_directory_symlink(outside / "far", root / "src/far");
         }},
        {"a header's method back in one group while its includer, changed too, waits for the next",
         [](const fs::path& root) {
             write_file(root / "cpp/shape.hpp", "#pragma once\nclass Shape {\npublic:\n  int id() const;\n};\n");
         },
         [](const fs::path& root) {
             // The header's `area` comes back, 63 new files fill its group,
             // and the file that includes it (its call `s.area()` is its own
             // Square's) gains lines above that call before that group is
             // written.
             write_file(root / "cpp/shape.hpp",
                        "#pragma once\nclass Shape {\npublic:\n  virtual int area() const;\n  int id() const;\n};\n");
             for (int i = 0; i < 63; ++i) {
                 const std::string n = std::to_string(i);
                 write_file(root / ("src/fill" + n + ".c"), "int fill" + n + "(void)\n{\n  return " + n + ";\n}\n");
             }
             std::string square = read(root / "cpp/square.cpp");
             square.replace(square.find("  int side = 2;"), 0,
                            "  int perimeter() const\n  {\n    return 4 * side;\n  }\n");
             write_file(root / "cpp/square.cpp", square);
         }},
    };

    WatchedServer running(world, project);
    ASSERT_TRUE(running.started);
    Server& server = running.server;
    for (const Corner& corner : corners) {
        SCOPED_TRACE(corner.name);
        if (corner.prepare) {
            corner.prepare(project);
            ASSERT_TRUE(quorvane::testing::wait_until([&] { return holds_the_disk(world.home(), project); },
                                                      std::chrono::seconds(60)));
        }
        corner.apply(project);
        expect_rows_of_a_fresh_build(server, world, project);
        ASSERT_TRUE(running.watch.next());
    }
}

}  // namespace
}  // namespace quorvane::server::e2e
