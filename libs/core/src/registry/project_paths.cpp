#include "quorvane/core/registry/project_paths.hpp"

#include "core_log.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/core/path.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace quorvane::core {

namespace stdfs = std::filesystem;

namespace {

const char* const kLogTarget = "quorvane_core::project_paths";

bool keeps_character(UChar32 c) {
    if (c < 0x80) {
        const auto a = static_cast<char>(c);
        return (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9') || a == '-' ||
               a == '.' || a == '_';
    }
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

CoreResult<stdfs::path> core_home_dir() {
    auto home = home_dir();
    if (!home) return core_fail(CoreError::Kind::Other, "Cannot determine home directory");
    return *home / ".quorvane";
}

std::string project_id_for_root(const stdfs::path& root) {
    const std::string text = path_text(root);
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::string id;
    id.reserve(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        const bool keep = c >= 0 && c != '/' && c != '\\' && c != ':' && keeps_character(c);
        if (keep) {
            id.append(text, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
        } else if (id.empty() || id.back() != '-') {
            id += '-';
        }
        // A kept '-' after a replaced one also collapses.
        if (id.size() >= 2 && id.back() == '-' && id[id.size() - 2] == '-') id.pop_back();
    }
    const auto first = id.find_first_not_of('-');
    if (first == std::string::npos) return std::string();
    const auto last = id.find_last_not_of('-');
    return id.substr(first, last - first + 1);
}

CoreResult<stdfs::path> project_workspace_dir(const stdfs::path& root) {
    auto home = QV_TRY(core_home_dir());
    return home / "WORKSPACE" / project_id_for_root(root);
}

CoreResult<stdfs::path> index_db_path(const stdfs::path& root) {
    auto workspace = QV_TRY(project_workspace_dir(root));
    return workspace / "index" / "quorvane.db";
}

CoreResult<stdfs::path> search_index_dir(const stdfs::path& root) {
    auto workspace = QV_TRY(project_workspace_dir(root));
    return workspace / "index" / "fulltext";
}

CoreResult<stdfs::path> global_state_db_path() {
    auto user = QV_TRY(core_home_dir()) / "USER";
    std::error_code ec;
    stdfs::create_directories(user, ec);
    if (ec) return core_fail(CoreError::Kind::Io, ec.message());
    return user / "global_state.db";
}

CoreStatus migrate_legacy_index(const stdfs::path& root) {
    const stdfs::path legacy = root / ".quorvane";
    std::error_code ec;
    const auto legacy_status = stdfs::status(legacy, ec);
    if (ec || !stdfs::exists(legacy_status)) return {};

    const stdfs::path workspace = QV_TRY(project_workspace_dir(root));
    const stdfs::path target = workspace / "index";
    auto log = detail::core_logger(kLogTarget);
    if (stdfs::exists(target, ec)) {
        log->warn("Legacy index dir at {} but global index already exists at {} — leaving legacy in place",
                  path_text(legacy), path_text(target));
        return {};
    }

    stdfs::create_directories(workspace, ec);
    if (ec) return core_fail(CoreError::Kind::Io, ec.message());

    stdfs::rename(legacy, target, ec);
    if (ec) {
        log->warn(
            "Could not migrate legacy index {} → {} ({}). Leaving legacy in place; a fresh index will be "
            "built at the new location.",
            path_text(legacy), path_text(target), ec.message());
        return {};
    }
    log->info("Migrated legacy index {} → {}", path_text(legacy), path_text(target));
    return {};
}

}  // namespace quorvane::core
