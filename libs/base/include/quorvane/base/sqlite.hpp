#pragma once
// A small RAII layer over the SQLite C API. Every database of the system is
// opened through `Connection::open` (WAL, busy time-out, foreign keys on,
// optionally synchronous NORMAL), values are always bound (never pasted into
// SQL), writes run in IMMEDIATE transactions that roll back unless committed,
// and the schema version lives in PRAGMA user_version.
//
// Errors are values: Error::Kind::Database with SQLite's own message
// (Conflict for constraint violations, Timeout for SQLITE_BUSY/LOCKED).
//
// Threading: a Connection and its Statements are used by one thread at a
// time (callers hold their own lock); use one Connection per thread otherwise.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quorvane/base/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvane::base {

using Blob = std::vector<std::uint8_t>;

// What a column of the current row holds (SQLite's storage class).
enum class ColumnType { Integer, Real, Text, Blob, Null };

struct OpenOptions {
    bool read_only = false;
    bool create = true;  // create the file when missing (ignored when read_only)
    std::chrono::milliseconds busy_timeout{5000};
    bool wal = true;
    bool foreign_keys = true;
    bool synchronous_normal = false;  // PRAGMA synchronous=NORMAL (safe with WAL)
    // Without SQLite's per-connection mutex: only for a connection that its
    // owner never lets two threads use at once.
    bool no_mutex = false;
    // The database holds what only its owner may read (conversations, run
    // output, password hashes, keys): its folder is made 0700 and the file
    // (with its -wal, -shm and -journal) 0600, created so or tightened on open.
    bool owner_only = false;
    // How error sentences of the opening name the database; its path when
    // empty. Stores whose errors reach users name the file instead, so no
    // machine path leaves the process.
    std::string error_name;
    // The registered SQLite file layer (VFS) to open through; the default
    // one when empty.
    std::string vfs;
};

class Connection;

// Settings of the SQLite library as a whole, made once before its first use
// (opening a connection makes them). Code that calls the library before any
// connection opens (a file layer's registration initialises it) calls this
// first: once initialised, the library refuses them.
void configure_sqlite_library();

// A prepared statement. Statements from `Connection::prepare` come from the
// connection's cache and go back to it (reset, bindings cleared) when this
// object is destroyed; the Connection must outlive them.
class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Binding: indexes are 1-based as in SQLite; names include their prefix
    // (":id", "@id", "$id"). Text and blobs are copied (SQLITE_TRANSIENT).
    Status bind(int index, std::int64_t value);
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, std::int64_t>) Status
        bind(int index, T value) {  // other integers and bool (0/1)
        return bind(index, static_cast<std::int64_t>(value));
    }
    Status bind(int index, double value);
    Status bind(int index, std::string_view text);
    Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
    Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Status bind(int index, std::span<const std::uint8_t> blob);
    Status bind(int index, const Blob& blob) { return bind(index, std::span<const std::uint8_t>(blob)); }
    Status bind(int index, std::nullptr_t);
    Status bind_null(int index) { return bind(index, nullptr); }
    template <typename T>
    Status bind(int index, const std::optional<T>& value) {
        if (!value) return bind(index, nullptr);
        return bind(index, *value);
    }
    template <typename T>
    Status bind(std::string_view name, const T& value) {
        int index = QV_TRY(parameter_index(name));
        return bind(index, value);
    }
    // Binds arguments to parameters 1..N in order.
    template <typename... Args>
    Status bind_all(const Args&... args) {
        int index = 0;
        Status status = ok();
        ((status = status ? bind(++index, args) : status), ...);
        return status;
    }
    Result<int> parameter_index(std::string_view name) const;

    // Advances: true when a row is available, false when done.
    Result<bool> step();
    // Steps until done (for statements without rows); returns changes().
    Result<std::int64_t> run();
    // Back to the start; bindings are kept unless clear_bindings().
    void reset();
    void clear_bindings();

    // Columns of the current row, 0-based. Text and blob getters copy.
    int column_count() const;
    std::string column_name(int col) const;
    bool column_is_null(int col) const;
    ColumnType column_type_code(int col) const;
    std::int64_t column_int64(int col) const;
    double column_double(int col) const;
    std::string column_text(int col) const;
    // The text without its copy: valid until the next step, reset or finalize.
    std::string_view column_text_view(int col) const;
    Blob column_blob(int col) const;

    // Typed getter: int64_t, int, bool, double, std::string, Blob, or
    // std::optional of any of them (nullopt for NULL).
    template <typename T>
    T column(int col) const {
        if constexpr (is_optional<T>::value) {
            if (column_is_null(col)) return std::nullopt;
            return column<typename T::value_type>(col);
        } else if constexpr (std::is_same_v<T, bool>) {
            return column_int64(col) != 0;
        } else if constexpr (std::is_integral_v<T>) {
            return static_cast<T>(column_int64(col));
        } else if constexpr (std::is_floating_point_v<T>) {
            return static_cast<T>(column_double(col));
        } else if constexpr (std::is_same_v<T, std::string>) {
            return column_text(col);
        } else {
            static_assert(std::is_same_v<T, Blob>, "unsupported column type");
            return column_blob(col);
        }
    }

    std::string sql() const;
    sqlite3_stmt* raw() const { return stmt_; }
    explicit operator bool() const { return stmt_ != nullptr; }

private:
    friend class Connection;
    struct CacheOwner;
    template <typename T>
    struct is_optional : std::false_type {};
    template <typename T>
    struct is_optional<std::optional<T>> : std::true_type {};

    Statement(sqlite3_stmt* stmt, sqlite3* db, std::shared_ptr<CacheOwner> cache)
        : stmt_(stmt), db_(db), cache_(std::move(cache)) {}
    Error error_from(int rc) const;
    void release() noexcept;

    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
    std::shared_ptr<CacheOwner> cache_;  // null: finalized on destruction
};

// One step of a schema migration; step i brings user_version from i to i+1.
using MigrationStep = std::function<Status(Connection&)>;

class Connection {
public:
    static constexpr std::size_t kStatementCacheCapacity = 64;

    static Result<Connection> open(const std::filesystem::path& path, const OpenOptions& options = {});
    // A private in-memory database (WAL does not apply).
    static Result<Connection> open_memory(const OpenOptions& options = {});

    Connection();  // closed; assign an opened one
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs one or more statements without parameters (schema, pragmas).
    Status exec(std::string_view sql);
    // A cached prepared statement (up to 64 distinct SQL texts, least recently
    // used dropped first). Exactly one statement per text.
    Result<Statement> prepare(std::string_view sql);
    // A statement that is finalized on destruction (one-off SQL).
    Result<Statement> prepare_uncached(std::string_view sql);
    // Number of statements currently parked in the cache.
    std::size_t cached_statement_count() const;

    Result<int> user_version();
    Status set_user_version(int version);
    // Runs the steps after the current user_version, each in its own IMMEDIATE
    // transaction that also sets user_version. A database already at or past
    // steps.size() is left alone. Steps only add (tables, columns, indexes).
    Status migrate(std::span<const std::string_view> steps);
    Status migrate(std::span<const MigrationStep> steps);

    std::int64_t last_insert_rowid() const;
    std::int64_t changes() const;
    std::string path() const;

    // For registering functions, collations and FTS5 tokenizers.
    sqlite3* raw() const;
    explicit operator bool() const { return impl_ != nullptr; }

private:
    struct Impl;
    explicit Connection(std::unique_ptr<Impl> impl);
    static Result<Connection> open_impl(const std::string& name, bool memory, const OpenOptions& options);
    std::unique_ptr<Impl> impl_;
};

enum class TransactionKind { Deferred, Immediate };

// BEGIN on construction; ROLLBACK in the destructor unless commit() succeeded.
class Transaction {
public:
    static Result<Transaction> begin(Connection& conn, TransactionKind kind = TransactionKind::Immediate);

    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    Status commit();
    Status rollback();
    bool active() const { return db_ != nullptr; }

private:
    explicit Transaction(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;  // null once committed or rolled back
};

// Identifiers (table, column names) that come from data are only allowed when
// they match ^[A-Za-z_][A-Za-z0-9_]{0,63}$; quote_identifier returns "\"name\"".
bool is_safe_identifier(std::string_view name);
Result<std::string> quote_identifier(std::string_view name);

}  // namespace quorvane::base
