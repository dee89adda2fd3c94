#include "quorvane/base/sqlite.hpp"

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <sqlite3.h>

#include "quorvane/base/file_io.hpp"

#include <cstring>
#include <list>
#include <unordered_map>

namespace quorvane::base {
namespace {

Error db_error(sqlite3* db, int rc, std::string_view context = {}) {
    Error::Kind kind = Error::Kind::Database;
    switch (rc & 0xff) {
        case SQLITE_CONSTRAINT: kind = Error::Kind::Conflict; break;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: kind = Error::Kind::Timeout; break;
        default: break;
    }
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (!context.empty()) message = std::string(context) + ": " + message;
    return Error(kind, std::move(message));
}

// True when only white space, semicolons and comments remain.
bool only_trivia(const char* tail) {
    while (tail && *tail) {
        char c = *tail;
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';') {
            ++tail;
        } else if (c == '-' && tail[1] == '-') {
            while (*tail && *tail != '\n') ++tail;
        } else if (c == '/' && tail[1] == '*') {
            const char* end = std::strstr(tail + 2, "*/");
            if (!end) return true;
            tail = end + 2;
        } else {
            return false;
        }
    }
    return true;
}

Status exec_raw(sqlite3* db, const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
    if (rc == SQLITE_OK) return ok();
    Error::Kind kind = db_error(db, rc).kind;
    std::string message = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return std::unexpected(Error(kind, std::move(message)));
}

// Connections of this process that open the same file set it up one at a
// time: while a new file is switched to WAL, two connections that each hold
// a shared lock and wait in the busy handler for the other's can stall each
// other for the whole busy time-out (and everyone queued behind them too).
// Striped by path so the table stays small.
std::mutex& setup_lock(const char* path) {
    static std::array<std::mutex, 64> locks;
    return locks[std::hash<std::string_view>{}(path ? path : "") % locks.size()];
}

// Switches the database to WAL. The switch (and the reads around it) can
// fail with SQLITE_BUSY without waiting in the busy handler, and waiting in
// the busy handler while holding a lock is what stalls concurrent openers;
// so the busy handler is off here and the whole statement is retried, every
// lock released between attempts, after a short random pause, for as long as
// the busy time-out allows.
Status switch_to_wal(sqlite3* db, std::chrono::milliseconds busy_timeout) {
    sqlite3_busy_timeout(db, 0);
    const auto give_up = std::chrono::steady_clock::now() + busy_timeout;
    thread_local std::minstd_rand jitter{std::random_device{}()};
    Status st = ok();
    for (int attempt = 0;; ++attempt) {
        std::string mode;
        char* err = nullptr;
        int rc = sqlite3_exec(
            db, "PRAGMA journal_mode=WAL",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] ? values[0] : "";
                return 0;
            },
            &mode, &err);
        if (rc == SQLITE_OK && mode == "wal") {
            st = ok();
        } else if (rc == SQLITE_OK) {
            // The pragma reports the mode it kept when it could not switch.
            st = fail(Error::Kind::Timeout, "the journal stayed in " + mode + " mode");
        } else {
            st = std::unexpected(Error(db_error(db, rc).kind, err ? err : sqlite3_errstr(rc)));
        }
        sqlite3_free(err);
        if (st || st.error().kind != Error::Kind::Timeout || std::chrono::steady_clock::now() >= give_up) break;
        const int cap_us = 1000 * std::min(1 << std::min(attempt, 5), 20);  // 1 ms growing to 20 ms
        std::this_thread::sleep_for(std::chrono::microseconds(cap_us / 2 + static_cast<int>(jitter() % cap_us)));
    }
    sqlite3_busy_timeout(db, static_cast<int>(busy_timeout.count()));
    return st;
}

}  // namespace

// Parked statements by SQL text, least recently used first. Shared with the
// Statements handed out so a statement outliving its Connection is simply
// finalized (sqlite3_close_v2 defers the close until then).
struct Statement::CacheOwner {
    using Entry = std::pair<std::string, sqlite3_stmt*>;
    std::list<Entry> lru;
    std::unordered_map<std::string_view, std::list<Entry>::iterator> by_sql;
    bool closed = false;

    sqlite3_stmt* take(std::string_view sql) {
        auto it = by_sql.find(sql);
        if (it == by_sql.end()) return nullptr;
        sqlite3_stmt* stmt = it->second->second;
        lru.erase(it->second);
        by_sql.erase(it);
        return stmt;
    }
    void put(sqlite3_stmt* stmt) {
        std::string sql = sqlite3_sql(stmt);
        if (closed || by_sql.contains(sql)) {
            sqlite3_finalize(stmt);
            return;
        }
        if (lru.size() >= Connection::kStatementCacheCapacity) {
            by_sql.erase(lru.front().first);
            sqlite3_finalize(lru.front().second);
            lru.pop_front();
        }
        lru.emplace_back(std::move(sql), stmt);
        by_sql.emplace(lru.back().first, std::prev(lru.end()));
    }
    void clear() {
        for (auto& entry : lru) sqlite3_finalize(entry.second);
        lru.clear();
        by_sql.clear();
        closed = true;
    }
};

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(other.db_), cache_(std::move(other.cache_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        release();
        stmt_ = std::exchange(other.stmt_, nullptr);
        db_ = other.db_;
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
    if (!stmt_) return;
    if (cache_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        cache_->put(stmt_);
    } else {
        sqlite3_finalize(stmt_);
    }
    stmt_ = nullptr;
    cache_.reset();
}

Error Statement::error_from(int rc) const { return db_error(db_, rc); }

#define QV_BIND(call)                                                  \
    do {                                                               \
        int rc_ = (call);                                              \
        if (rc_ != SQLITE_OK) return std::unexpected(error_from(rc_)); \
        return ok();                                                   \
    } while (0)

Status Statement::bind(int index, std::int64_t value) { QV_BIND(sqlite3_bind_int64(stmt_, index, value)); }
Status Statement::bind(int index, double value) { QV_BIND(sqlite3_bind_double(stmt_, index, value)); }
Status Statement::bind(int index, std::string_view text) {
    // A non-null pointer even for "" so the value is empty text, not NULL.
    QV_BIND(
        sqlite3_bind_text64(stmt_, index, text.empty() ? "" : text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Status Statement::bind(int index, std::span<const std::uint8_t> blob) {
    if (blob.empty()) QV_BIND(sqlite3_bind_zeroblob(stmt_, index, 0));
    QV_BIND(sqlite3_bind_blob64(stmt_, index, blob.data(), blob.size(), SQLITE_TRANSIENT));
}
Status Statement::bind(int index, std::nullptr_t) { QV_BIND(sqlite3_bind_null(stmt_, index)); }
#undef QV_BIND

Result<int> Statement::parameter_index(std::string_view name) const {
    int index = sqlite3_bind_parameter_index(stmt_, std::string(name).c_str());
    if (index == 0) return fail(Error::Kind::InvalidInput, "the statement has no parameter named " + std::string(name));
    return index;
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return std::unexpected(error_from(rc));
}

Result<std::int64_t> Statement::run() {
    while (QV_TRY(step())) {}
    return sqlite3_changes64(db_);
}

void Statement::reset() { sqlite3_reset(stmt_); }
void Statement::clear_bindings() { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
std::string Statement::column_name(int col) const {
    const char* name = sqlite3_column_name(stmt_, col);
    return name ? name : "";
}
bool Statement::column_is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

ColumnType Statement::column_type_code(int col) const {
    switch (sqlite3_column_type(stmt_, col)) {
        case SQLITE_INTEGER: return ColumnType::Integer;
        case SQLITE_FLOAT: return ColumnType::Real;
        case SQLITE_TEXT: return ColumnType::Text;
        case SQLITE_BLOB: return ColumnType::Blob;
        default: return ColumnType::Null;
    }
}
std::int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }
std::string Statement::column_text(int col) const { return std::string(column_text_view(col)); }
std::string_view Statement::column_text_view(int col) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    const int size = sqlite3_column_bytes(stmt_, col);
    return text ? std::string_view(text, static_cast<std::size_t>(size)) : std::string_view();
}
Blob Statement::column_blob(int col) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
    int size = sqlite3_column_bytes(stmt_, col);
    return data ? Blob(data, data + size) : Blob();
}
std::string Statement::sql() const { return stmt_ ? sqlite3_sql(stmt_) : ""; }

// ---- Connection ----

struct Connection::Impl {
    sqlite3* db = nullptr;
    std::shared_ptr<Statement::CacheOwner> cache = std::make_shared<Statement::CacheOwner>();

    ~Impl() {
        cache->clear();
        sqlite3_close_v2(db);  // deferred until outstanding statements are finalized
    }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

namespace {

// Creates the database file 0600 before SQLite does (SQLite gives its -wal
// and -shm files the mode of the database) and takes group and other bits
// off whatever is already there. Existing files are changed by path only:
// closing a descriptor of a database this process has open would drop
// SQLite's POSIX locks on it.
Status make_owner_only(const std::filesystem::path& path, bool create) {
    QV_TRY(ensure_private_dir(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path()));
    if (create) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_CREAT | O_EXCL, 0600);
        if (fd >= 0) {
            ::close(fd);
        } else if (errno != EEXIST) {
            return fail(Error::Kind::Io, std::string("could not create the file: ") + std::strerror(errno));
        }
    }
    if (::chmod(path.c_str(), 0600) != 0 && !(errno == ENOENT && !create))  // SQLite reports a missing file
        return fail(Error::Kind::Io, std::string("could not restrict access to it: ") + std::strerror(errno));
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const std::string side = path.string() + suffix;
        if (::chmod(side.c_str(), 0600) != 0 && errno != ENOENT)
            return fail(Error::Kind::Io,
                        std::string("could not restrict access to its ") + suffix + " file: " + std::strerror(errno));
    }
    return ok();
}

}  // namespace

// The memory statistics nobody reads would put one process-wide mutex
// around every allocation of every connection.
void configure_sqlite_library() {
    static const bool configured = [] {
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // refused (harmlessly) once the library is in use
        return true;
    }();
    (void)configured;
}

Result<Connection> Connection::open_impl(const std::string& name, bool memory, const OpenOptions& options) {
    const std::string label = memory                       ? std::string("in memory")
                              : options.error_name.empty() ? name
                                                           : options.error_name;
    if (options.owner_only && !memory && !options.read_only) {
        if (auto made = make_owner_only(name, options.create); !made)
            return std::unexpected(made.error().with_context("could not open the database " + label));
    }
    auto impl = std::make_unique<Connection::Impl>();
    configure_sqlite_library();
    int flags =
        options.read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0));
    if (memory) flags |= SQLITE_OPEN_MEMORY;
    if (options.no_mutex) flags |= SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(name.c_str(), &impl->db, flags, options.vfs.empty() ? nullptr : options.vfs.c_str());
    if (rc != SQLITE_OK) {
        Error err = db_error(impl->db, rc, "could not open the database " + label);
        return std::unexpected(std::move(err));
    }
    sqlite3_extended_result_codes(impl->db, 1);
    // One plan per statement whatever its bound values: otherwise a LIKE with
    // a bound pattern makes SQLite prepare the statement again at every new
    // binding, which undoes the statement cache.
    sqlite3_db_config(impl->db, SQLITE_DBCONFIG_ENABLE_QPSG, 1, nullptr);
    sqlite3_busy_timeout(impl->db, static_cast<int>(options.busy_timeout.count()));
    auto pragma = [&](const char* sql) -> Status {
        Status st = exec_raw(impl->db, sql);
        if (!st) return std::unexpected(st.error().with_context("could not set up the database " + label));
        return ok();
    };
    std::unique_lock<std::mutex> setup;
    if (!memory) setup = std::unique_lock(setup_lock(sqlite3_db_filename(impl->db, "main")));
    if (options.wal && !options.read_only && !memory) {
        Status st = switch_to_wal(impl->db, options.busy_timeout);
        if (!st) return std::unexpected(st.error().with_context("could not set up the database " + label));
    }
    if (options.foreign_keys) QV_TRY(pragma("PRAGMA foreign_keys=ON"));
    if (options.synchronous_normal) QV_TRY(pragma("PRAGMA synchronous=NORMAL"));
    return Connection(std::move(impl));
}

Result<Connection> Connection::open(const std::filesystem::path& path, const OpenOptions& options) {
    return open_impl(path.string(), false, options);
}

Result<Connection> Connection::open_memory(const OpenOptions& options) { return open_impl(":memory:", true, options); }

Status Connection::exec(std::string_view sql) { return exec_raw(impl_->db, std::string(sql).c_str()); }

static Result<sqlite3_stmt*> prepare_one(sqlite3* db, std::string_view sql, unsigned flags) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, &tail);
    if (rc != SQLITE_OK) return std::unexpected(db_error(db, rc));
    if (!stmt) return fail(Error::Kind::InvalidInput, "the SQL text holds no statement");
    if (tail && tail < sql.data() + sql.size() && !only_trivia(std::string(tail, sql.data() + sql.size()).c_str())) {
        sqlite3_finalize(stmt);
        return fail(Error::Kind::InvalidInput, "the SQL text holds more than one statement");
    }
    return stmt;
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = impl_->cache->take(sql);
    if (!stmt) stmt = QV_TRY(prepare_one(impl_->db, sql, SQLITE_PREPARE_PERSISTENT));
    return Statement(stmt, impl_->db, impl_->cache);
}

Result<Statement> Connection::prepare_uncached(std::string_view sql) {
    sqlite3_stmt* stmt = QV_TRY(prepare_one(impl_->db, sql, 0));
    return Statement(stmt, impl_->db, nullptr);
}

std::size_t Connection::cached_statement_count() const { return impl_->cache->lru.size(); }

Result<int> Connection::user_version() {
    Statement st = QV_TRY(prepare("PRAGMA user_version"));
    if (!QV_TRY(st.step())) return 0;
    return st.column<int>(0);
}

Status Connection::set_user_version(int version) { return exec("PRAGMA user_version = " + std::to_string(version)); }

Status Connection::migrate(std::span<const std::string_view> steps) {
    std::vector<MigrationStep> fns;
    fns.reserve(steps.size());
    for (std::string_view sql : steps) fns.emplace_back([sql](Connection& c) { return c.exec(sql); });
    return migrate(std::span<const MigrationStep>(fns));
}

Status Connection::migrate(std::span<const MigrationStep> steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (static_cast<std::size_t>(QV_TRY(user_version())) > i) continue;
        Transaction tx = QV_TRY(Transaction::begin(*this, TransactionKind::Immediate));
        // Another process may have migrated while we waited for the lock.
        if (static_cast<std::size_t>(QV_TRY(user_version())) > i) continue;
        QV_TRY_CTX(steps[i](*this), "schema migration to version " + std::to_string(i + 1) + " failed");
        QV_TRY(set_user_version(static_cast<int>(i + 1)));
        QV_TRY(tx.commit());
    }
    return ok();
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(impl_->db); }
std::int64_t Connection::changes() const { return sqlite3_changes64(impl_->db); }
std::string Connection::path() const {
    const char* name = sqlite3_db_filename(impl_->db, "main");
    return name ? name : "";
}
sqlite3* Connection::raw() const { return impl_ ? impl_->db : nullptr; }

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& conn, TransactionKind kind) {
    QV_TRY(exec_raw(conn.raw(), kind == TransactionKind::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
    return Transaction(conn.raw());
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() { (void)rollback(); }

Status Transaction::commit() {
    if (!db_) return fail(Error::Kind::Internal, "the transaction has already ended");
    QV_TRY(exec_raw(db_, "COMMIT"));  // on failure the transaction stays open and is rolled back later
    db_ = nullptr;
    return ok();
}

Status Transaction::rollback() {
    if (!db_) return ok();
    sqlite3* db = std::exchange(db_, nullptr);
    if (sqlite3_get_autocommit(db)) return ok();  // SQLite already rolled back after an error
    return exec_raw(db, "ROLLBACK");
}

bool is_safe_identifier(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!alpha(name[0])) return false;
    for (char c : name)
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

Result<std::string> quote_identifier(std::string_view name) {
    if (!is_safe_identifier(name))
        return fail(Error::Kind::InvalidInput,
                    "not an allowed name (letters, digits and _ only): " + std::string(name));
    return "\"" + std::string(name) + "\"";
}

}  // namespace quorvane::base
