#include "quorvane/radu/paths.hpp"

#include <cstdlib>
#include <optional>

#include "quorvane/base/paths.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::radu {
namespace {

std::optional<std::string> env_utf8(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !base::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace

std::filesystem::path radu_dir() { return home_data_dir() / "radu"; }

std::filesystem::path jobs_config_path() {
    if (auto v = env_utf8("QUORVANE_RADU_CONFIG")) return *v;
    return radu_dir() / "jobs.toml";
}

std::filesystem::path run_db_path() {
    if (auto v = env_utf8("QUORVANE_RADU_DB")) return *v;
    return radu_dir() / "radu.db";
}

std::string radu_socket_name() {
    if (auto v = env_utf8("QUORVANE_RADU_SOCKET")) return *v;
    auto user = env_utf8("USER");
    return (radu_dir() / "run" / ("quorvane-trig-" + (user ? *user : std::string("default")) + ".sock")).string();
}

std::filesystem::path api_token_path(const std::filesystem::path& jobs_path) {
    return jobs_path.parent_path() / kApiTokenFile;
}

}  // namespace quorvane::radu
