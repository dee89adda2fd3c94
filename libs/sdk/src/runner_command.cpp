/*
 * Puts together everything needed to start the agent runner: script, Node program, working folder,
 * environment, log file and the secrets to mask in that log. runner_command drives the rest: it
 * finds the script, reads the Claude endpoint file, looks for the Claude CLI and fills the
 * environment from both and from the credentials. A missing script is reported as an error, while
 * a missing endpoint, CLI or log folder just leaves its part unset. The order of the environment
 * steps matters, since later ones overwrite or read what earlier ones put in.
 */
#include "quorvane/sdk/runner_command.hpp"

#include <cstdlib>
#include <system_error>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/services/node_locator.hpp"
#include "quorvane/sdk/native_tool_switches.hpp"

namespace quorvane::sdk {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kRunnerFolder = "sdk-runner";
constexpr std::string_view kRunnerScript = "runner.mjs";
// The endpoint file is a few lines; anything much larger is not one.
constexpr std::uint64_t kEndpointMaxBytes = 64 * 1024;

// An environment variable that is set, valid UTF-8 and not empty.
std::optional<std::string> env_text(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0' || !base::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// Follows symbolic links, so a link to a file passes, while a dangling link or one to a folder
// does not.
bool is_file_not_folder(const stdfs::path& path) {
    std::error_code ec;
    const auto status = stdfs::status(path, ec);
    return !ec && stdfs::exists(status) && !stdfs::is_directory(status);
}

// The order of the candidates is their priority.
std::optional<stdfs::path> first_file(std::initializer_list<stdfs::path> candidates) {
    for (const auto& candidate : candidates) {
        if (is_file_not_folder(candidate)) return candidate;
    }
    return std::nullopt;
}

// For messages: bytes that aren't UTF-8 are replaced, so the result may no longer name the file.
std::string display(const stdfs::path& path) { return base::utf8_lossy(path.native()); }

// The home folder to search: HOME, else USERPROFILE; only an absolute one,
// so the search never depends on the current folder.
std::optional<stdfs::path> home_folder() {
    for (const char* name : {"HOME", "USERPROFILE"}) {
        if (auto value = env_text(name)) {
            if (value->front() == '/') return stdfs::path(*value);
            // A relative HOME ends the search and USERPROFILE is not tried; an unset or empty HOME
            // does move on to it.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Resolving needs the path to exist. One that can't be resolved, such as a configured CLI that is
// missing, is handed back as given.
stdfs::path canonical_or_kept(const stdfs::path& path) {
    std::error_code ec;
    stdfs::path canonical = stdfs::canonical(path, ec);
    return ec ? path : canonical;
}

// <logs>/sdk-runner.log, with the logs folder made when missing.
std::optional<stdfs::path> runner_log_file() {
    const stdfs::path logs = quorvane::home_data_dir() / "logs";
    if (!base::ensure_private_dir(logs)) return std::nullopt;
    return logs / "sdk-runner.log";
}

}  // namespace

std::optional<stdfs::path> current_program() {
    std::error_code ec;
    stdfs::path program = stdfs::read_symlink("/proc/self/exe", ec);
    if (ec || program.empty()) return std::nullopt;
    return program;
}

std::optional<stdfs::path> find_resource_upward(const stdfs::path& start, std::string_view folder,
                                                std::string_view file) {
    for (stdfs::path at = start; !at.empty(); at = at.parent_path()) {
        if (at.filename() == "target") {
            const stdfs::path candidate = at.parent_path() / std::string(folder) / std::string(file);
            return is_file_not_folder(candidate) ? std::optional(candidate) : std::nullopt;
        }
        // The root is its own parent, so without this the loop would never end. A relative path
        // ends by becoming empty.
        if (at == at.parent_path()) break;  // the root
    }
    return std::nullopt;
}

std::optional<stdfs::path> find_resource_in_lib(const stdfs::path& program, std::string_view folder,
                                                std::string_view file) {
    const stdfs::path dir = program.parent_path();
    return first_file({dir / std::string(folder) / std::string(file),
                       dir / ".." / "lib" / std::string(kProductFolder) / std::string(folder) / std::string(file)});
}

std::optional<stdfs::path> newest_nvm_claude(const stdfs::path& versions_dir) {
    std::error_code ec;
    stdfs::directory_iterator it(versions_dir, ec);
    if (ec) return std::nullopt;
    std::optional<stdfs::path> best;
    core::NodeVersion best_version{};
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        // A failure midway keeps the best version found so far.
        if (ec) break;
        const stdfs::path candidate = it->path() / "bin" / "claude";
        if (!is_file_not_folder(candidate)) continue;
        const std::string name = it->path().filename().native();
        const core::NodeVersion version =
            base::is_valid_utf8(name) ? core::parse_node_version(name) : core::NodeVersion{};
        // The first candidate is taken whatever its version, so a folder with an odd name can
        // still win when it is alone. On a tie the one met first stays.
        if (!best || version > best_version) {
            best = candidate;
            best_version = version;
        }
    }
    return best;
}

std::optional<stdfs::path> find_claude_cli() {
    auto found = [&]() -> std::optional<stdfs::path> {
        // The configured path is taken without a look at the disk and shuts out the other places.
        if (auto configured = env_text("QUORVANE_CLAUDE")) return stdfs::path(*configured);
        if (auto on_path = core::find_in_path("claude")) return on_path;
        if (auto home = home_folder()) {
            if (auto hit = core::executable_candidate(*home / ".local/bin/claude")) return hit;
            if (auto hit = core::executable_candidate(*home / ".claude/local/claude")) return hit;
            if (auto hit = newest_nvm_claude(*home / ".nvm/versions/node")) return hit;
            if (auto hit = core::executable_candidate(*home / ".volta/bin/claude")) return hit;
        }
        return first_file({"/usr/local/bin/claude", "/opt/homebrew/bin/claude", "/usr/bin/claude"});
    }();
    if (!found) return std::nullopt;
    return canonical_or_kept(*found);
}

stdfs::path claude_endpoint_file() { return quorvane::home_data_dir() / "USER" / "claude-endpoint.json"; }

// An auth_token that is neither text nor null voids the whole endpoint, while a null or blank one
// means no token. The base_url may come back empty after trimming; runner_command then uses
// neither value.
std::optional<ClaudeEndpoint> read_claude_endpoint(const stdfs::path& file) {
    auto text = base::read_file(file, kEndpointMaxBytes);
    if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
    auto json = base::parse_json_strict(*text);
    if (!json || !json->is_object()) return std::nullopt;
    const auto base_url = json->find("base_url");
    if (base_url == json->end() || !base_url->is_string()) return std::nullopt;
    ClaudeEndpoint endpoint;
    endpoint.base_url = std::string(base::trim_unicode_whitespace(base_url->get_ref<const std::string&>()));
    if (const auto token = json->find("auth_token"); token != json->end() && !token->is_null()) {
        if (!token->is_string()) return std::nullopt;
        const std::string_view trimmed = base::trim_unicode_whitespace(token->get_ref<const std::string&>());
        if (!trimmed.empty()) endpoint.auth_token = std::string(trimmed);
    }
    return endpoint;
}

Result<RunnerCommand> runner_command(const RunnerCredentials& credentials) {
    RunnerCommand command;

    // A configured script is not checked for existence; the search beside the program runs when
    // the variable is unset.
    if (auto configured = env_text("QUORVANE_SDK_RUNNER")) {
        command.script = stdfs::path(*configured);
    } else {
        const auto program = current_program();
        std::optional<stdfs::path> script;
        if (program) {
            script = find_resource_upward(*program, kRunnerFolder, kRunnerScript);
            if (!script) script = find_resource_in_lib(*program, kRunnerFolder, kRunnerScript);
        }
        if (!script) {
            const std::string dir = program ? display(program->parent_path()) : std::string();
            return fail(Error::Kind::NotFound,
                        "sdk-runner not bundled: QUORVANE_SDK_RUNNER is unset and no runner.mjs in " + dir +
                            "/sdk-runner or " + dir + "/../lib/" + std::string(kProductFolder) + "/sdk-runner");
        }
        command.script = std::move(*script);
    }

    command.program = core::find_node_binary();
    // A bare file name has no parent, and the working folder is then left unset.
    if (command.script.has_parent_path()) command.cwd = command.script.parent_path();

    auto& env = command.env;
    if (auto endpoint = read_claude_endpoint(claude_endpoint_file()); endpoint && !endpoint->base_url.empty()) {
        env["ANTHROPIC_BASE_URL"] = endpoint->base_url;
        if (endpoint->auth_token) env["ANTHROPIC_AUTH_TOKEN"] = *endpoint->auth_token;
    }
    if (credentials.anthropic_key) env["QUORVANE_CLAUDE_API_KEY"] = *credentials.anthropic_key;
    // These names are entered without a value. The local token has to be set after this loop,
    // which would otherwise wipe it.
    for (const char* removed :
         {"QUORVANE_SDK_RUNNER", "QUORVANE_LOCAL_TOKEN", "QUORVANE_API_URL", "QUORVANE_RUN_API_URL"})
        env[removed] = std::nullopt;
    if (credentials.local_token) env["QUORVANE_LOCAL_TOKEN"] = *credentials.local_token;
    if (auto claude = find_claude_cli()) env["QUORVANE_CLAUDE_CLI"] = claude->string();
    // The user's MCP servers (Settings -> MCP Servers), which the agents' turns reach too.
    env["QUORVANE_MCP_SERVERS"] = (quorvane::home_data_dir() / "USER" / "mcp-servers.json").string();
    // And the native tools the user switched off (Settings -> Tools), which their turns leave out.
    env["QUORVANE_AGENT_TOOLS"] = native_tool_switches_path().string();

    // With no log file, spawn_runner leaves the runner's standard error at Null.
    command.log_file = runner_log_file();
    command.log_secrets = credentials.secrets;
    // Runs once the environment is complete, so that the tokens given to the runner are masked in
    // its log too. The test of `value->second` passes over a local token entered without a value.
    for (const char* name : {"ANTHROPIC_AUTH_TOKEN", "QUORVANE_CLAUDE_API_KEY", "QUORVANE_LOCAL_TOKEN"}) {
        if (auto value = env.find(name); value != env.end() && value->second)
            command.log_secrets.push_back(*value->second);
    }
    return command;
}

}  // namespace quorvane::sdk
