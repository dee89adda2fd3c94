/*
 * Brings a project's conversations from the old folder of JSON files into the database, once per
 * project. run_meta_migration looks for the project's mark in the meta table, has
 * read_legacy_folder parse the files, then writes the records and the mark in one transaction.
 * Files that cannot be read and ids owned by another project are counted on the way and reported
 * after the commit.
 */
#include "quorvane/server/conversations/legacy_import.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/conversations/records.hpp"
#include "quorvane/server/conversations/rows.hpp"
#include "quorvane/server/conversations/store.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;

auto log() { return base::logger("quorvane_server::global_data::conversations"); }

struct LegacyRead {
    std::vector<StoredConversation> records;
    // Counts files that could not be read or parsed, and a listing that broke off.
    std::size_t unreadable = 0;
};

// The conversation files of the legacy folder, by name. An entry that
// cannot be read counts as unreadable; other names are passed over.
Result<std::vector<stdfs::path>> legacy_files(const stdfs::path& folder, std::size_t& unreadable) {
    std::error_code ec;
    stdfs::directory_iterator entries(folder, ec);
    if (ec) {
        const auto kind = ec == std::errc::no_such_file_or_directory ? Error::Kind::NotFound : Error::Kind::Other;
        return std::unexpected(Error(kind, "cannot list the old conversations folder: " + ec.message()));
    }
    std::vector<stdfs::path> files;
    // The loop steps by hand because increment(ec) reports an error where ++ would throw. A
    // listing that breaks off keeps the names found so far.
    for (const stdfs::directory_iterator end; entries != end;) {
        if (entries->path().extension() == ".json") files.push_back(entries->path());
        entries.increment(ec);
        if (ec) {
            ++unreadable;
            break;
        }
    }
    // Directory order is unspecified; sorting makes the import order repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

Result<LegacyRead> read_legacy_folder(const stdfs::path& folder) {
    LegacyRead read;
    for (const auto& file : QV_TRY(legacy_files(folder, read.unreadable))) {
        auto text = base::read_file(file);
        if (!text || !base::is_valid_utf8(*text)) {
            ++read.unreadable;
            continue;
        }
        // A blank file is neither imported nor counted: one good, one blank and one malformed file
        // give one record and unreadable = 1.
        if (base::trim_unicode_whitespace(*text).empty()) continue;
        auto record = StoredConversation::read(*text);
        if (!record) {
            ++read.unreadable;
            continue;
        }
        read.records.push_back(std::move(*record));
    }
    return read;
}

}  // namespace

Status run_meta_migration(const ConversationPaths& paths, base::Connection& conn) {
    const std::string key = "migrated_legacy:" + paths.project_id;
    // The common case ends here, before the folder is touched.
    if (QV_TRY_DB(read_meta_value(conn, key))) return {};

    LegacyRead legacy;
    std::error_code ec;
    if (stdfs::exists(paths.legacy_dir, ec)) legacy = QV_TRY(read_legacy_folder(paths.legacy_dir));
    const std::string now = now_millis_text();

    // The files are read before this point so that the write lock, which Immediate takes at the
    // start, is not held during file reading.
    auto tx = QV_TRY_DB(base::Transaction::begin(conn, base::TransactionKind::Immediate));
    // Another opening may have imported while this one read the files.
    if (QV_TRY_DB(read_meta_value(conn, key))) return {};
    std::size_t elsewhere = 0;
    bool project_written = false;
    for (const auto& record : legacy.records) {
        // An id that another project's conversation holds is not taken over.
        if (auto owner = QV_TRY_DB(conversation_owner(conn, record.id)); owner && *owner != paths.project_id) {
            ++elsewhere;
            continue;
        }
        // The project row is written before its first conversation, and not at all when no record
        // is brought over.
        if (!project_written) {
            QV_TRY_DB(upsert_project_row(paths, conn, now));
            project_written = true;
        }
        QV_TRY_DB(write_stored_conversation(paths, conn, record));
    }
    // The mark commits together with the rows, so a failure before the commit leaves the project
    // unmarked and a later call tries again. Skipped files do not hold the mark back, so they are
    // not tried again.
    auto mark = QV_TRY_DB(conn.prepare("INSERT OR REPLACE INTO meta (key, value) VALUES (?1, '1')"));
    QV_TRY_DB(mark.bind(1, key));
    QV_TRY_DB(mark.run());
    QV_TRY_DB(tx.commit());

    if (legacy.unreadable > 0) {
        log()->warn(
            "conversations: {} chats from before the database could not be read and were not brought over; their "
            "files are still in the old conversations folder",
            legacy.unreadable);
    }
    if (elsewhere > 0) {
        log()->warn(
            "conversations: {} chats from before the database were not brought over because another project's "
            "conversations hold their ids; their files are still in the old conversations folder",
            elsewhere);
    }
    return {};
}

}  // namespace quorvane::server
