/*
 * Holds a project's API engine: its database access, the definition it serves, its admin key and
 * the signal that tells waiters something changed. open_api_engine loads the definition, prepares
 * the data folder, opens the database and brings its schema in line before an engine exists.
 * Record writes then go through with_connection and raise the signal when they succeed, while
 * record reads and event listings go through with_reader. The definition is an immutable snapshot
 * behind a shared pointer, which apply_definition swaps after the database has accepted the new
 * one. Separate mutexes guard the connection, the definition pointer, the admin key and the
 * signal.
 */
#include "quorvane/api/engine.hpp"

#include <set>
#include <system_error>

#include "quorvane/api/secrets.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"

// POSIX leaves this declaration to the program. It stays outside the namespace so that it names
// the C library's variable.
extern char** environ;

namespace quorvane::api {

namespace stdfs = std::filesystem;

namespace {

// The "*" also matches the .gitignore itself, so nothing in the data folder shows up as untracked.
constexpr std::string_view kGitignore = "# The project's API data. Not for the repository.\n*\n";

Error definition_problems(const Problems& problems) {
    return Error(Error::Kind::InvalidInput, "the API's definition has problems:\n" + problems_text(problems))
        .because(ApiReason::DefinitionProblems);
}

// Keeps the message but replaces the reason with StoreFailed, which failure_of answers as an
// internal failure.
Error as_record_error(const Error& e) { return record_store_failed(e.message); }

}  // namespace

nlohmann::json status_json(const ApiStatusReport& report) {
    auto collections = nlohmann::json::array();
    for (const auto& c : report.collections) {
        nlohmann::json entry = collection_json(c.collection);
        entry["records"] = c.records;
        collections.push_back(std::move(entry));
    }
    auto problems = nlohmann::json::array();
    for (const auto& p : report.problems) problems.push_back(nlohmann::json(problem_json(p)));
    return nlohmann::json{{"collections", std::move(collections)},
                          {"pending", plan_json(report.plan)},
                          {"problems", std::move(problems)}};
}

// ---- ChangeSignal ----

std::uint64_t ChangeSignal::value() const {
    std::lock_guard lock(mutex_);
    return counter_;
}

// The counter moves under the lock and before the wake, so a waiter that asks again sees the new
// value.
void ChangeSignal::raise() {
    std::unique_lock lock(mutex_);
    ++counter_;
    wake_all(lock);
}

// Takes the caller's held lock and releases it before calling out. A wake may call back into this
// signal, for instance to register again through when_past, and would deadlock on the
// non-recursive mutex otherwise. Waiters are one-shot: the list is emptied here, and those whose
// owner is gone are dropped without a call.
void ChangeSignal::wake_all(std::unique_lock<std::mutex>& lock) {
    std::vector<Waiter> woken = std::move(waiters_);
    waiters_.clear();
    prune_at_ = 64;
    lock.unlock();
    changed_.notify_all();
    for (auto& waiter : woken)
        if (!waiter.owner.expired()) waiter.wake();
}

// Registers a single wake for the first change after the value the caller last saw. The comparison
// and the insertion share one lock, so a raise cannot slip between them and be lost.
void ChangeSignal::when_past(std::uint64_t seen, std::weak_ptr<const void> owner, std::function<void()> wake) {
    {
        std::lock_guard lock(mutex_);
        if (counter_ == seen && !closed_) {
            // Waiters that went away without a change are dropped now and
            // then, so a quiet feed's list stays as long as its live waiters.
            if (waiters_.size() >= prune_at_) {
                std::erase_if(waiters_, [](const Waiter& w) { return w.owner.expired(); });
                // Doubling the threshold keeps the sweeps rare as the list grows. If 64 waiters
                // shrink to 54 live ones, the next sweep comes at 108; if 10 remain, it comes at
                // 64 again.
                prune_at_ = std::max<std::size_t>(64, waiters_.size() * 2);
            }
            waiters_.push_back(Waiter{std::move(owner), std::move(wake)});
            return;
        }
    }
    // The change has already happened or the signal is closed, so the wake runs at once on the
    // calling thread, after the lock is released.
    wake();
}

// Blocks until the counter differs from seen, the signal closes or the deadline passes. A result
// equal to seen means no change came, and closed() tells a shutdown from a timeout.
std::uint64_t ChangeSignal::wait_past(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return counter_ != seen || closed_; });
    return counter_;
}

// Leaves the counter alone, so closing does not look like a change. Later calls to when_past wake
// at once and wait_past returns without blocking.
void ChangeSignal::close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    wake_all(lock);
}

bool ChangeSignal::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

// ---- ApiEngine ----

ApiEngine::ApiEngine(stdfs::path project, base::Connection connection, Definition definition, stdfs::path database)
    : project_(std::move(project)),
      connection_(std::move(connection)),
      readers_(std::move(database), default_read_pool_size()),
      definition_(std::make_shared<const Definition>(std::move(definition))) {}

// Runs before the members are destroyed, so the last wakes still find them in place.
ApiEngine::~ApiEngine() { change_signal_.close(); }

// Copies the pointer under a shared lock. The caller's snapshot stays valid and unchanged even if
// apply_definition installs another one meanwhile.
std::shared_ptr<const Definition> ApiEngine::definition() const {
    std::shared_lock lock(definition_mutex_);
    return definition_;
}

std::optional<std::string> ApiEngine::admin_key() const {
    std::lock_guard lock(admin_key_mutex_);
    return admin_key_;
}

void ApiEngine::set_admin_key(std::optional<std::string> key) {
    {
        std::lock_guard lock(admin_key_mutex_);
        // Setting the same key again is not a change and wakes nobody.
        if (admin_key_ == key) return;
        admin_key_ = std::move(key);
    }
    // Raised after the key's lock is released, so a woken waiter can call admin_key() from its
    // callback.
    change_signal_.raise();
}

Result<nlohmann::json> ApiEngine::get_record(const std::string& collection, const std::string& id) {
    return with_reader(
        [&](base::Connection& db, const Definition& d) { return fetch_record(db, d.collections, collection, id); });
}

Result<RecordPage> ApiEngine::list_records(const std::string& collection, const QueryPairs& query) {
    return with_reader(
        [&](base::Connection& db, const Definition& d) { return query_records(db, d.collections, collection, query); });
}

Result<nlohmann::json> ApiEngine::create_record(const std::string& collection, const nlohmann::json& body) {
    auto result = with_connection(
        [&](base::Connection& db, const Definition& d) { return insert_record(db, d.collections, collection, body); });
    // A refused or failed write leaves the counter as it was, so waiters wake for writes that
    // succeeded. The update and delete paths follow the same rule.
    if (result) change_signal_.raise();
    return result;
}

Result<nlohmann::json> ApiEngine::update_record(const std::string& collection, const std::string& id,
                                                const nlohmann::json& body) {
    auto result = with_connection([&](base::Connection& db, const Definition& d) {
        return change_record(db, d.collections, collection, id, body);
    });
    if (result) change_signal_.raise();
    return result;
}

Result<void> ApiEngine::delete_record(const std::string& collection, const std::string& id) {
    auto result = with_connection(
        [&](base::Connection& db, const Definition& d) { return remove_record(db, d.collections, collection, id); });
    if (result) change_signal_.raise();
    return result;
}

// Reads the project's files again and moves the database to them. If loading or applying fails,
// the engine goes on serving the definition it had.
Result<ApplyOutcome> ApiEngine::apply_definition(bool allow_delete) {
    if (!project_) return std::unexpected(no_folder_error());
    auto loaded = load_definition(*project_);
    if (!loaded) return std::unexpected(definition_problems(loaded.error()));
    auto fresh = std::make_shared<const Definition>(std::move(*loaded));
    Result<ApplyOutcome> applied;
    {
        std::lock_guard lock(connection_mutex_);
        applied = apply_plan(connection_, fresh->collections, allow_delete);
    }
    if (!applied) return std::unexpected(applied.error());
    {
        // Swapped after apply_plan succeeds, so a definition the database refused is not served.
        // Holders of the old snapshot keep it alive until they let go.
        std::unique_lock lock(definition_mutex_);
        definition_ = fresh;
    }
    return std::move(*applied);
}

// Counts records for the definition being served, but plans against the files on disk when they
// load. If they do not, their problems go into the report and the plan falls back to the served
// definition, so broken files do not fail the call.
Result<ApiStatusReport> ApiEngine::api_status_report() {
    auto snapshot = definition();
    std::optional<Definition> fresh;
    ApiStatusReport report;
    if (project_) {
        // Files are read outside the connection lock: they take no part in it.
        auto loaded = load_definition(*project_);
        if (loaded)
            fresh = std::move(*loaded);
        else
            report.problems = loaded.error();
    }
    // Held across the counts and the plan, so apply_definition cannot change the schema between
    // them.
    std::lock_guard lock(connection_mutex_);
    for (const auto& [name, c] : snapshot->collections) {
        auto count = count_records(connection_, name);
        if (!count) return std::unexpected(data_file_error(count.error().message));
        report.collections.push_back({c, static_cast<std::uint64_t>(*count)});
    }
    auto plan = plan_schema(connection_, fresh ? fresh->collections : snapshot->collections);
    if (!plan) return std::unexpected(data_file_error(plan.error().message));
    report.plan = std::move(*plan);
    return report;
}

namespace {
// Returns an error for the first name the definition lacks. An empty list passes, and the event
// queries take it as no filter.
std::optional<Error> unknown_collection(const Definition& d, const std::vector<std::string>& names) {
    for (const auto& n : names)
        if (!d.collections.contains(n)) return record_no_collection(n);
    return std::nullopt;
}
}  // namespace

Result<std::vector<ChangeEvent>> ApiEngine::latest_events(std::uint32_t limit,
                                                          const std::vector<std::string>& collections) {
    auto snapshot = definition();
    if (auto unknown = unknown_collection(*snapshot, collections)) return std::unexpected(*unknown);
    // The api:: prefix is needed: inside the member function the plain name finds the member, not
    // the free function.
    auto events = with_reader(
        [&](base::Connection& db, const Definition&) { return api::latest_events(db, limit, collections); });
    if (!events) return std::unexpected(as_record_error(events.error()));
    return std::move(*events);
}

Result<EventsPage> ApiEngine::events_since(std::int64_t after, std::uint32_t limit,
                                           const std::vector<std::string>& collections) {
    auto snapshot = definition();
    if (auto unknown = unknown_collection(*snapshot, collections)) return std::unexpected(*unknown);
    auto page = with_reader(
        [&](base::Connection& db, const Definition&) { return api::events_since(db, after, limit, collections); });
    if (!page) return std::unexpected(as_record_error(page.error()));
    return std::move(*page);
}

std::int64_t ApiEngine::last_event_seq() {
    return with_reader([](base::Connection& db, const Definition&) { return read_event_sequence(db); });
}

std::vector<std::string> ApiEngine::secret_names() const {
    std::vector<std::string> names;
    if (!project_) return names;
    std::set<std::string> unique;
    // check_secret_name returns a complaint, so an empty result means the name is good. The set
    // removes names found in both sources and sorts the rest.
    for (const auto& name : stored_secret_names(*project_))
        if (!check_secret_name(name)) unique.insert(name);
    for (const auto& [name, value] : all_secrets(*project_)) unique.insert(name);
    return {unique.begin(), unique.end()};
}

Result<std::shared_ptr<ApiEngine>> open_api_engine(const stdfs::path& project) {
    // Loaded first, so a definition with problems leaves no data folder behind.
    auto loaded = load_definition(project);
    if (!loaded) return std::unexpected(definition_problems(loaded.error()));
    const stdfs::path data = project / ".quorvane-api";
    std::error_code ec;
    stdfs::create_directories(data, ec);
    if (ec) return std::unexpected(data_folder_error(ec.message()));
    // An existing .gitignore is left as it is, including any edits made to it.
    if (!stdfs::exists(data / ".gitignore", ec) || ec) {
        if (auto written = base::write_file_atomic(data / ".gitignore", kGitignore); !written)
            return std::unexpected(data_folder_error(written.error().message));
    }
    base::OpenOptions options;
    options.busy_timeout = std::chrono::milliseconds(5000);
    // In write-ahead mode readers can go on while a write is under way, which suits the separate
    // read pool.
    options.wal = true;
    options.foreign_keys = false;
    options.no_mutex = true;  // the engine's own mutex guards the connection
    options.error_name = ".quorvane-api/data.db";
    options.owner_only = true;  // password and session hashes, secrets
    auto connection = base::Connection::open(data / "data.db", options);
    if (!connection) return std::unexpected(data_file_error(connection.error().message));
    // Opening passes false for allow_delete; that permission is given through apply_definition.
    auto applied = apply_plan(*connection, loaded->collections, false);
    if (!applied) return std::unexpected(applied.error());
    return std::shared_ptr<ApiEngine>(
        new ApiEngine(project, std::move(*connection), std::move(*loaded), data / "data.db"));
}

// Returns what is wrong with the name, or nothing when it is good. MAIL_KEY passes, while
// mail_key, 1KEY and _KEY are refused, as is a name of 65 characters.
std::optional<std::string> check_secret_name(std::string_view name) {
    if (name.empty() || name.size() > 64) return "must be 1 to 64 characters";
    auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    if (!upper(name[0])) return "must be capital letters, digits and _, starting with a letter (MAIL_KEY)";
    for (char c : name)
        if (!upper(c) && !(c >= '0' && c <= '9') && c != '_')
            return "must be capital letters, digits and _, starting with a letter (MAIL_KEY)";
    return std::nullopt;
}

// Starts from the project's file and lays the environment over it, so a variable replaces a stored
// secret of the same name.
std::map<std::string, std::string> all_secrets(const stdfs::path& project) {
    std::map<std::string, std::string> secrets = secrets_file(project);
    static constexpr std::string_view kPrefix = "QUORVANE_API_SECRET_";
    for (char** env = environ; env && *env; ++env) {
        std::string_view entry(*env);
        const auto eq = entry.find('=');
        if (eq == std::string_view::npos || !entry.starts_with(kPrefix)) continue;
        // The prefix holds no "=", so eq is at least its length and the subtraction cannot wrap.
        // For QUORVANE_API_SECRET_MAIL_KEY=a=b, eq is 28 and the prefix 20, which leaves the 8
        // characters of MAIL_KEY.
        const std::string_view name = entry.substr(kPrefix.size(), eq - kPrefix.size());
        if (check_secret_name(name)) continue;
        // Splitting at the first "=" keeps later ones in the value, here "a=b".
        secrets[std::string(name)] = std::string(entry.substr(eq + 1));
    }
    return secrets;
}

}  // namespace quorvane::api
