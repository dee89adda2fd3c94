/*
 * Finds files that belong to the running program by starting from the program's own path, for both
 * a build tree and an installed layout.
 */
#include "quorvane/core/services/program_resources.hpp"

#include <system_error>

namespace quorvane::core {
namespace {

namespace stdfs = std::filesystem;

std::optional<stdfs::path> existing_file(const stdfs::path& path) {
    std::error_code ec;
    if (stdfs::is_regular_file(path, ec)) return path;
    return std::nullopt;
}

}  // namespace

std::optional<stdfs::path> current_program_path() {
    std::error_code ec;
    stdfs::path program = stdfs::read_symlink("/proc/self/exe", ec);
    if (ec || program.empty()) return std::nullopt;
    return program;
}

// For /src/app/target/debug/tool, folder "web" and marker "index.html", the result is
// /src/app/web/index.html if that file exists. The nearest "target" folder decides; no search
// continues above it.
std::optional<stdfs::path> find_resource_upward(const stdfs::path& program, std::string_view folder,
                                                std::string_view marker) {
    for (stdfs::path dir = program.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (dir.filename() == "target") return existing_file(dir.parent_path() / folder / marker);
        // The root is its own parent, so without this check the loop would not end.
        if (dir == dir.parent_path()) break;
    }
    return std::nullopt;
}

// For /opt/bin/tool, looks under /opt/bin first and then in the product's folder under /opt/lib.
std::optional<stdfs::path> find_resource_in_lib(const stdfs::path& program, std::string_view folder,
                                                std::string_view marker) {
    const stdfs::path beside = program.parent_path();
    if (auto found = existing_file(beside / folder / marker)) return found;
    return existing_file(beside.parent_path() / "lib" / "Quorvane Studio" / folder / marker);
}

}  // namespace quorvane::core
