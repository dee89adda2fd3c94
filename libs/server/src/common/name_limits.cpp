/*
 * Asks the file system how long a name and a path may be, and checks a relative path under a root
 * against both limits. The check walks the path part by part and stops at the first part that is
 * too long; the whole path is judged last.
 */
#include "quorvane/server/common/name_limits.hpp"

#include <sys/statvfs.h>
#include <unistd.h>

#include <string>

namespace quorvane::server {

NameLimits name_limits(const std::filesystem::path& folder) {
    NameLimits limits;
    std::filesystem::path probe = folder;
    struct statvfs fs {};
    // The folder may not exist yet, so the probe climbs to the nearest ancestor that answers. Once
    // nothing relative is left to strip, the defaults stand.
    while (::statvfs(probe.c_str(), &fs) != 0) {
        if (!probe.has_relative_path()) return limits;
        probe = probe.parent_path();
    }
    if (fs.f_namemax > 0) limits.name = fs.f_namemax;
    if (const long longest = ::pathconf(probe.c_str(), _PC_PATH_MAX); longest > 1)
        limits.path = static_cast<std::size_t>(longest) - 1;  // the count includes the closing zero byte
    return limits;
}

ApiResult<void> check_name_lengths(const std::filesystem::path& root, std::string_view relative, std::size_t leaf_extra,
                                   std::string_view shown) {
    const NameLimits limits = name_limits(root);
    auto too_long = [&](std::string_view what, std::size_t most) {
        return std::unexpected(ApiError::bad_request(std::string(shown) + " is too long a " + std::string(what) +
                                                     " for the file system: a " + std::string(what) +
                                                     " may have at most " + std::to_string(most) + " bytes here"));
    };
    std::size_t whole = root.native().size() + leaf_extra;
    std::string_view rest = relative;
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty()) continue;
        // The 1 is the slash before the part: root "/srv" with "a/bc" gives 4 + 2 + 3 = 9.
        whole += 1 + part.size();
        const bool leaf = rest.find_first_not_of('/') == std::string_view::npos;
        // The last part leaves room for leaf_extra bytes: with a limit of 255 and 10 extra it may
        // have 245. Trailing slashes don't stop a part from being last.
        const std::size_t most = leaf ? (limits.name > leaf_extra ? limits.name - leaf_extra : 0) : limits.name;
        if (part.size() > most) return too_long("name", most);
    }
    if (whole > limits.path) return too_long("path", limits.path > leaf_extra ? limits.path - leaf_extra : 0);
    return {};
}

}  // namespace quorvane::server
