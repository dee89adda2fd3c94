#pragma once
// The environment a command's child gets: ours, with the user's PATH when it
// is known, without what an AppImage launch of this program left behind, and
// without the variables that carry this program's own secrets and addresses.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::agent_tools {

// Changes to the inherited environment: a value sets the variable, none
// removes it (the form base::SpawnOptions takes).
using EnvOverrides = std::map<std::string, std::optional<std::string>>;
// Reads a variable of this program's own environment.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;
EnvLookup process_env();

// Removed from every child's environment, in this order.
inline constexpr std::array<std::string_view, 7> kScrubbedChildVariables = {
    "QUORVANE_SDK_RUNNER",  "QUORVANE_LOCAL_TOKEN", "QUORVANE_API_URL",        "QUORVANE_RUN_API_URL",
    "ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_BASE_URL",   "QUORVANE_CLAUDE_API_KEY",
};

// The prefix of the project API's secrets (QUORVANE_API_SECRET_<NAME>):
// read by the API's endpoint scripts in this program, and every variable of
// ours that has it is removed from every child's environment too.
inline constexpr std::string_view kScrubbedChildPrefix = "QUORVANE_API_SECRET_";

enum class AppImageRule { Drop, Filter, DropIfTainted, DropWithGtkHook };

struct AppImageEnvRule {
    std::string_view variable;
    AppImageRule rule;
};

inline constexpr std::array<AppImageEnvRule, 17> APPIMAGE_ENV_RULES = {{
    {"APPDIR", AppImageRule::Drop},
    {"APPIMAGE", AppImageRule::Drop},
    {"ARGV0", AppImageRule::Drop},
    {"OWD", AppImageRule::Drop},
    {"PATH", AppImageRule::Filter},
    {"LD_LIBRARY_PATH", AppImageRule::Filter},
    {"XDG_DATA_DIRS", AppImageRule::Filter},
    {"GSETTINGS_SCHEMA_DIR", AppImageRule::Filter},
    {"GST_PLUGIN_SYSTEM_PATH", AppImageRule::Filter},
    {"GST_PLUGIN_SYSTEM_PATH_1_0", AppImageRule::Filter},
    {"GTK_PATH", AppImageRule::DropIfTainted},
    {"GTK_DATA_PREFIX", AppImageRule::DropIfTainted},
    {"GTK_EXE_PREFIX", AppImageRule::DropIfTainted},
    {"GTK_IM_MODULE_FILE", AppImageRule::DropIfTainted},
    {"GDK_PIXBUF_MODULE_FILE", AppImageRule::DropIfTainted},
    {"GIO_EXTRA_MODULES", AppImageRule::DropIfTainted},
    {"GTK_THEME", AppImageRule::DropWithGtkHook},
}};

// When this program runs from an AppImage (APPDIR is set to an absolute
// folder below the file-system root), removes or filters the variables of
// APPIMAGE_ENV_RULES so the child does not load the image's libraries and
// data. A variable's value is the one `overrides` gives it, else ours.
// Never fails: anything it cannot read is left alone.
void scrub_appimage_env(EnvOverrides& overrides, const EnvLookup& own_env);

// The whole set of changes for a child: PATH from `user_path` when given,
// the AppImage scrub, then kScrubbedChildVariables and the variables of our
// own environment named with kScrubbedChildPrefix removed.
EnvOverrides child_env_overrides(const std::optional<std::string>& user_path, const EnvLookup& own_env);

}  // namespace quorvane::agent_tools
