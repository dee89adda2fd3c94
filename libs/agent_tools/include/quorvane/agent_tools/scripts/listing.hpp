#pragma once
// The records of the scripts service's listing as the scripts tools read
// them from its door: the project's package files with their declared
// scripts, and the script runs the service knows of. Members the service
// adds beyond these are ignored.
//
// Reading rules (one message per failure, the first failing member wins):
// an object's members are matched by exact name; a Script or Run may also
// be an array of its members in table order, whose trailing optional
// members may be left off ("invalid length 0, expected struct Script with 2
// elements" when a required one is missing, "invalid length 3, expected
// fewer elements in array" for too many). Type errors read
// "invalid type: null, expected a string", "invalid value: integer
// `2147483648`, expected i32", and so on.
#include <quorvane/base/error.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::agent_tools::scripts {

// {name (required), command = ""}.
struct Script {
    std::string name;
    std::string command;

    bool operator==(const Script&) const = default;
};

// {dir = "" (the project root's package), manager = "" (npm, yarn, pnpm or
// bun), scripts = []}.
struct Package {
    std::string dir;
    std::string manager;
    std::vector<Script> scripts;

    bool operator==(const Package&) const = default;
};

// {dir = "", script (required), state (required: running, stopping,
// stopped, done, failed), started_at, ended_at (ms since 1970), exit_code,
// url (null reads as absent)}. A run belongs to the script of the package
// with the same `dir` whose name equals `script`.
struct Run {
    std::string dir;
    std::string script;
    std::string state;
    std::optional<std::int64_t> started_at;
    std::optional<std::int64_t> ended_at;
    std::optional<std::int32_t> exit_code;
    std::optional<std::string> url;

    bool operator==(const Run&) const = default;
};

// {packages = [], runs = []}: what the scripts door lists.
struct Listing {
    std::vector<Package> packages;
    std::vector<Run> runs;
};

// A saved script: {id, title, command (required), description = "",
// shell = "", dir = "", params = {} (name -> text), dangerous = false,
// agents_may_run = false}.
struct Saved {
    std::string id;
    std::string title;
    std::string description;
    std::string command;
    std::string shell;
    std::string dir;
    std::map<std::string, std::string> params;
    bool dangerous = false;
    bool agents_may_run = false;
};

Result<Script> read_script(const nlohmann::json& value);
Result<Package> read_package(const nlohmann::json& value);
Result<Run> read_run(const nlohmann::json& value);
Result<Listing> read_listing_record(const nlohmann::json& value);
Result<Saved> read_saved(const nlohmann::json& value);

}  // namespace quorvane::agent_tools::scripts
