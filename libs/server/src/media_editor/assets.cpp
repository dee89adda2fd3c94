// Content-addressed assets: storing the bytes of an editor asset or a scene
// file once per project, and clearing editor assets nothing refers to.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "media_editor/store_internal.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/server/common/clock.hpp"
#include "quorvane/server/media_editor/store.hpp"

namespace quorvane::server {

namespace fs = std::filesystem;

namespace {

Error errno_error(const std::string& what) { return file_error(what, std::error_code(errno, std::generic_category())); }

// Writes `bytes` to `folder`/`hash` through a temporary file of its own (two
// puts of one hash never share one) and an atomic rename; 0600 from the start.
Status write_asset_file(const fs::path& folder, const std::string& hash, std::string_view bytes) {
    static std::atomic<std::uint64_t> counter{0};
    const fs::path temp =
        folder / ("." + hash + "." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errno_error("cannot create the asset file"));
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto error = errno_error("cannot write the asset file");
            ::close(fd);
            ::unlink(temp.c_str());
            return std::unexpected(error);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        auto error = errno_error("cannot flush the asset file");
        ::unlink(temp.c_str());
        return std::unexpected(error);
    }
    std::error_code ec;
    fs::rename(temp, folder / hash, ec);
    if (ec) {
        fs::remove(temp, ec);
        return std::unexpected(file_error("cannot put the asset file in place", ec));
    }
    return {};
}

struct AssetKind {
    std::size_t max_bytes;
    std::string_view too_big;  // with the limit in MB
    std::string_view mismatch;
    std::string_view folder;
};

constexpr AssetKind kEditorAsset{kMediaAssetMaxBytes, "An asset is at most {} MB",
                                 "The bytes are not the asset their name says: the SHA-256 differs", "assets"};
constexpr AssetKind kSceneFile{kSceneAssetMaxBytes, "A file is at most {} MB",
                               "The bytes are not the file their name says: the SHA-256 differs", "models"};

Status check_asset(const AssetKind& kind, std::string_view hash, std::string_view bytes) {
    QV_TRY(check_asset_hash(hash));
    if (bytes.size() > kind.max_bytes) {
        std::string sentence(kind.too_big);
        sentence.replace(sentence.find("{}"), 2, std::to_string(kind.max_bytes / (1024 * 1024)));
        return std::unexpected(media_bad(std::move(sentence)));
    }
    if (base::sha256_hex(bytes) != hash) return std::unexpected(media_bad(std::string(kind.mismatch)));
    return {};
}

// The file, then its row, then the file again: a sweep that cleared the hash
// between the two (its row was older than its cut-off) is undone here, so an
// upload racing a sweep never ends as a row without its file.
Status store_asset(const AssetKind& kind, const fs::path& project, base::Connection& db, std::string_view hash,
                   std::string_view mime, std::string_view bytes) {
    const fs::path folder = project / std::string(kind.folder);
    QV_TRY(create_private_dirs(folder));
    const std::string name(hash);
    if (!is_plain_file(folder / name)) QV_TRY(write_asset_file(folder, name, bytes));
    auto upsert =
        QV_DB(db.prepare("INSERT INTO assets (hash, mime, bytes, created_ms) VALUES (?1, ?2, ?3, ?4)\n"
                         "         ON CONFLICT(hash) DO UPDATE SET created_ms = excluded.created_ms"));
    QV_DB(upsert.bind_all(hash, mime, static_cast<std::int64_t>(bytes.size()), now_ms()));
    QV_DB(upsert.run());
    if (!is_plain_file(folder / name)) QV_TRY(write_asset_file(folder, name, bytes));
    return {};
}

}  // namespace

Status put_media_asset(std::string_view id, std::string_view hash, std::string_view mime, std::string_view bytes) {
    QV_TRY(check_asset(kEditorAsset, hash, bytes));
    auto project = QV_TRY(open_media_project(id));
    return store_asset(kEditorAsset, project.folder, project.db, hash, mime, bytes);
}

Status put_scene_asset(std::string_view id, std::string_view hash, std::string_view mime, std::string_view bytes) {
    QV_TRY(check_asset(kSceneFile, hash, bytes));
    auto project = QV_TRY(media_project_open_scenes_db(id));
    return store_asset(kSceneFile, project.folder, project.db, hash, mime, bytes);
}

Result<base::Transaction> begin_save_with_assets(const fs::path& files, base::Connection& db,
                                                 const std::set<std::string>& wanted) {
    auto tx = QV_DB(base::Transaction::begin(db, base::TransactionKind::Immediate));
    std::vector<std::string> missing;
    auto row = QV_DB(db.prepare("SELECT 1 FROM assets WHERE hash = ?1"));
    for (const auto& hash : wanted) {
        QV_DB(row.bind(1, hash));
        const bool recorded = QV_DB(row.step());
        row.reset();
        if (!recorded || !is_plain_file(files / hash)) missing.push_back(hash);
    }
    if (!missing.empty()) return std::unexpected(media_missing(std::move(missing)));  // the set's order
    return tx;
}

Result<std::string> read_asset_file(const fs::path& folder, std::string_view hash, const std::string& missing) {
    const fs::path file = folder / std::string(hash);
    std::error_code ec;
    const fs::path real = fs::canonical(file, ec);
    if (ec || !is_plain_file(real) || real.parent_path() != fs::canonical(folder, ec) || ec)
        return std::unexpected(media_not_found(missing));
    auto bytes = base::read_file(real);
    if (!bytes) {
        if (bytes.error().kind == Error::Kind::NotFound) return std::unexpected(media_not_found(missing));
        return std::unexpected(media_io(bytes.error().message));
    }
    return std::move(*bytes);
}

Status sweep_assets(const fs::path& files, base::Connection& db, std::string_view refs_table,
                    const std::set<std::string>& keep) {
    const std::int64_t cutoff = now_ms() - kAssetGraceMs;
    const std::string unreferenced = "hash NOT IN (SELECT hash FROM " + std::string(refs_table) + ")";
    std::vector<std::string> doomed;
    {
        auto query = QV_DB(db.prepare("SELECT hash FROM assets WHERE created_ms < ?1 AND " + unreferenced));
        QV_DB(query.bind(1, cutoff));
        while (true) {
            auto row = query.step();
            if (!row || !*row) break;
            if (query.column_type_code(0) != base::ColumnType::Text) continue;
            std::string hash = query.column_text(0);
            if (!keep.contains(hash)) doomed.push_back(std::move(hash));
        }
    }
    if (doomed.empty()) return {};
    auto tx = QV_DB(base::Transaction::begin(db, base::TransactionKind::Immediate));
    // The row is looked at again under the transaction: one stored again (or
    // referred to) since the list was read stays, file and all.
    auto remove = QV_DB(db.prepare("DELETE FROM assets WHERE hash = ?1 AND created_ms < ?2 AND " + unreferenced));
    for (const auto& hash : doomed) {
        // Names that do not pass the hash rule never become paths.
        if (!check_asset_hash(hash)) continue;
        QV_DB(remove.bind_all(hash, cutoff));
        const std::int64_t gone = QV_DB(remove.run());
        remove.reset();
        if (gone == 0) continue;
        std::error_code ignored;
        fs::remove(files / hash, ignored);
    }
    QV_DB(tx.commit());
    return {};
}

Status sweep_media_assets(const fs::path& folder, base::Connection& db, const std::set<std::string>& keep) {
    return sweep_assets(folder / "assets", db, "tab_assets", keep);
}

}  // namespace quorvane::server
