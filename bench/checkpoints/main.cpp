// qv_bench_checkpoints [FILES] — times checkpoint work on a generated tree of
// FILES files (default 5000) in 50 folders, with HOME in a temporary folder:
//   first      the first checkpoint (creates the repository, stores every file)
//   unchanged  a second checkpoint of the same tree (no commit)
//   edited     a checkpoint after 50 files were changed
//   diff       the diff of the first checkpoint against the edited tree
//   restore    restoring the first checkpoint (safety snapshot, checkout, snapshot)
// Prints one JSON line with the times in milliseconds.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/server/checkpoints/checkpoints.hpp"

namespace fs = std::filesystem;
using quorvane::server::CheckpointMeta;

namespace {

void make_tree(const fs::path& root, int files) {
    for (int i = 0; i < files; ++i) {
        const fs::path folder = root / "src" / ("pkg_" + std::to_string(i % 50));
        fs::create_directories(folder);
        std::ofstream(folder / ("file_" + std::to_string(i) + ".ts"))
            << "// generated module " << i << "\nexport function f" << i << "(a: number): number {\n  return a * " << i
            << " + " << (i % 7) << ";\n}\n";
    }
}

template <typename Fn>
double time_ms(Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

template <typename R>
void check(const R& result, const char* step) {
    if (!result) {
        std::fprintf(stderr, "%s failed: %s\n", step, result.error().message().c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 5000;
    char pattern[] = "/tmp/qv_bench_checkpoints_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) return 1;
    const fs::path base = made;
    setenv("HOME", (base / "home").c_str(), 1);
    const fs::path root = base / "project";
    make_tree(root, files);

    const CheckpointMeta meta{.label = "bench", .kind = "manual"};
    std::string first_id;
    nlohmann::ordered_json out;
    out["files"] = files;
    out["first_ms"] = time_ms([&] {
        auto r = quorvane::server::checkpoints_create(root, meta);
        check(r, "first");
        first_id = r->checkpoint.id;
    });
    out["unchanged_ms"] = time_ms([&] { check(quorvane::server::checkpoints_create(root, meta), "unchanged"); });
    for (int i = 0; i < 50; ++i) {
        std::ofstream(root / "src" / ("pkg_" + std::to_string(i % 50)) / ("file_" + std::to_string(i) + ".ts"),
                      std::ios::app)
            << "// edited\n";
    }
    out["edited_ms"] = time_ms([&] { check(quorvane::server::checkpoints_create(root, meta), "edited"); });
    std::size_t changes = 0;
    out["diff_ms"] = time_ms([&] {
        auto r = quorvane::server::checkpoints_diff(root, first_id);
        check(r, "diff");
        changes = r->size();
    });
    out["diff_changes"] = changes;
    out["restore_ms"] = time_ms([&] { check(quorvane::server::checkpoints_restore(root, first_id), "restore"); });
    std::printf("%s\n", out.dump().c_str());

    std::error_code ec;
    fs::remove_all(base, ec);
    return 0;
}
