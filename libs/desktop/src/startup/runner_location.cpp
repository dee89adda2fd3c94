#include "quorvane/desktop/startup/runner_location.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace quorvane::desktop {
namespace {

namespace stdfs = std::filesystem;

bool path_exists(const stdfs::path& path) {
    std::error_code error;
    return stdfs::exists(path, error);
}

std::vector<std::string> components_of(const stdfs::path& path) {
    std::vector<std::string> out;
    for (const auto& part : path) out.push_back(part.string());
    return out;
}

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

std::optional<stdfs::path> program_path() {
    std::error_code error;
    auto path = stdfs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return path;
}

std::optional<stdfs::path> find_checkout_runner(const stdfs::path& program) {
    stdfs::path at = program;
    while (true) {
        if (at.filename() == "target") break;
        if (!at.has_relative_path()) return std::nullopt;  // reached the root
        at = at.parent_path();
    }
    if (!at.has_relative_path() || at.parent_path() == at) return std::nullopt;
    const stdfs::path candidate = at.parent_path() / "sdk-runner" / "runner.mjs";
    if (!path_exists(candidate)) return std::nullopt;
    return candidate;
}

std::optional<stdfs::path> find_shipped_runner(const stdfs::path& program) {
    if (auto checkout = find_checkout_runner(program)) return checkout;
    if (!program.has_parent_path()) return std::nullopt;
    const stdfs::path folder = program.parent_path();
    for (const stdfs::path& candidate : {folder / "sdk-runner" / "runner.mjs",
                                         folder / ".." / "lib" / "Quorvane Studio" / "sdk-runner" / "runner.mjs"})
        if (path_exists(candidate)) return candidate;
    return std::nullopt;
}

std::vector<std::string> last_components(const stdfs::path& path, std::size_t count) {
    auto parts = components_of(path);
    std::vector<std::string> out;
    for (auto it = parts.rbegin(); it != parts.rend() && out.size() < count; ++it)
        out.push_back(it->empty() ? "." : *it);
    return out;
}

bool is_foreign_runner(const stdfs::path& inherited, const std::optional<stdfs::path>& shipped) {
    const auto last = last_components(inherited, 4);
    const std::vector<std::string> installed{"runner.mjs", "sdk-runner", "Quorvane Studio", "lib"};
    if (last != installed) return false;
    if (!shipped) return true;
    return components_of(*shipped) != components_of(inherited);
}

void settle_sdk_runner_env(const std::optional<stdfs::path>& program) {
    constexpr const char* kVar = "QUORVANE_SDK_RUNNER";
    const char* raw = std::getenv(kVar);
    if (program) {
        if (auto checkout = find_checkout_runner(*program)) {
            if (raw != nullptr && components_of(stdfs::path(raw)) != components_of(*checkout))
                say(std::string("[sidecar] checkout build: ignoring inherited QUORVANE_SDK_RUNNER=") + raw);
            say("[sidecar] checkout sdk-runner: " + checkout->string());
            ::setenv(kVar, checkout->c_str(), 1);
            return;
        }
    }
    const bool inherited = raw != nullptr && *raw != '\0';
    if (inherited) {
        const std::string value = raw;
        const auto shipped = program ? find_shipped_runner(*program) : std::nullopt;
        if (is_foreign_runner(value, shipped)) {
            say("[sidecar] ignoring the QUORVANE_SDK_RUNNER another installed app left: " + value);
            if (shipped) {
                say("[sidecar] bundled sdk-runner: " + shipped->string());
                ::setenv(kVar, shipped->c_str(), 1);
            } else {
                ::unsetenv(kVar);
            }
        }
    } else if (program) {
        if (auto shipped = find_shipped_runner(*program)) {
            say("[sidecar] bundled sdk-runner: " + shipped->string());
            ::setenv(kVar, shipped->c_str(), 1);
        }
    }
    if (std::getenv(kVar) == nullptr)
        say("[sidecar] no bundled sdk-runner beside the app (sdk-runner/ or ../lib/Quorvane Studio/sdk-runner/) — the "
            "server will look for itself, and a release server refuses without one");
}

}  // namespace quorvane::desktop
