/*
 * Checks and normalises what a command is given before it runs: working folder, program name, time
 * limit and a name argument. The functions share no state and do not call each other. A bad folder
 * comes back as an error Result, while check_bare_command returns the complaint itself, and no
 * value means the program name passed.
 */
#include "quorvane/agent_tools/shell/command_prep.hpp"

#include "quorvane/agent_tools/filesystem/workspace_path.hpp"

#include <quorvane/base/text.hpp>
#include <quorvane/core/path.hpp>

#include <algorithm>
#include <system_error>

namespace quorvane::agent_tools {
namespace stdfs = std::filesystem;

Result<stdfs::path> resolve_command_cwd(const stdfs::path& workspace_root, const std::optional<std::string>& cwd) {
    using K = Error::Kind;
    stdfs::path candidate = workspace_root;
    if (cwd) candidate = stdfs::path(*cwd).is_absolute() ? stdfs::path(*cwd) : workspace_root / *cwd;
    std::error_code ec;
    const auto status = stdfs::status(candidate, ec);
    if (ec || !stdfs::exists(status)) return fail(K::NotFound, "cwd does not exist: " + core::path_text(candidate));
    if (!stdfs::is_directory(status))
        return fail(K::InvalidInput, "cwd is not a directory: " + core::path_text(candidate));
    // Resolves links and ".." first, so the check below compares real locations: with root /w,
    // "a/../../etc" becomes /etc and is refused. The root is resolved too, or a root reached
    // through a link would refuse its own folders.
    const stdfs::path real_cwd = stdfs::canonical(candidate, ec);
    if (ec) return fail(K::Io, "canonicalize cwd failed: " + ec.message());
    const stdfs::path real_root = stdfs::canonical(workspace_root, ec);
    if (ec) return fail(K::Io, "canonicalize workspace root failed: " + ec.message());
    if (!path_within(real_cwd, real_root)) {
        return fail(K::Refused, "cwd escapes workspace root: " + core::path_text(real_cwd) + " not under " +
                                    core::path_text(real_root));
    }
    return real_cwd;
}

std::optional<std::string> check_bare_command(std::string_view program) {
    if (program.empty()) return "command must not be empty";
    if (program.find_first_of("/\\") != std::string_view::npos) {
        return "command must be a bare executable name resolved through PATH (no path separators): " +
               std::string(program);
    }
    return std::nullopt;
}

std::uint64_t clamp_command_timeout(std::optional<std::uint64_t> requested_ms) {
    if (!requested_ms) return kDefaultCommandTimeoutMs;
    // There is an upper limit but no lower one, so a requested 0 stays 0.
    return std::min(*requested_ms, kMaxCommandTimeoutMs);
}

std::optional<std::string> name_param(const nlohmann::json& args) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find("name");
    if (it == args.end() || !it->is_string()) return std::nullopt;
    // The view points into the string inside `args`; the return makes a copy.
    const std::string_view name = base::trim_unicode_whitespace(it->get_ref<const std::string&>());
    if (name.empty()) return std::nullopt;
    return std::string(name);
}

}  // namespace quorvane::agent_tools
