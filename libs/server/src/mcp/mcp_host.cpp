/*
 * Starts the configured MCP servers, lists their tools and keeps the state of each in a table.
 * McpTable::sync compares the stored list with the table under mutex_, starts what is new, changed
 * or due again on threads of its own without the lock, and stores each result as it comes.
 * entries_ holds settled states and starting_ the starts under way, both guarded by mutex_. A
 * generation number ties each result to the start that is still wanted, and sessions are closed
 * only after the lock is released.
 */
#include "quorvane/server/mcp/mcp_host.hpp"

#include <future>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/mcp/server_list.hpp"

namespace quorvane::server {
namespace mcp {
namespace {

auto log() { return base::logger("quorvane_server::modules::mcp_host"); }

// RFC 9110 token characters.
bool valid_header_name(const std::string& name) {
    // The loop below would let an empty name through.
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (std::isalnum(c)) continue;
        if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
    }
    return true;
}

// Control characters other than tab are refused, above all CR and LF, which would end the header
// line early. Bytes from 0x80 up pass; read as signed char they would be negative and fail the
// first test.
bool valid_header_value(const std::string& value) {
    for (unsigned char c : value) {
        if (c == '\t') continue;
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

Failed failed(std::string message) { return Failed{Clock::now(), std::move(message)}; }

// Gives Connected only once the handshake has been answered; the refusals on the way come back as
// Failed with a sentence to show. A disabled entry does not get here, since sync settles it first.
ServerState start_inner(const std::string& name, const nlohmann::json& value) {
    auto config = read_server_config(value);
    if (!config) return failed("bad config: " + config.error().message);
    std::shared_ptr<McpClient> client;
    if (config->type == "stdio") {
        if (!config->command || config->command->empty()) return failed("stdio transport requires a command");
        const StdioLaunch launch{*config->command, config->args, config->env};
        auto started = start_stdio_client(launch);
        if (!started) {
            // the system's sentence names the command again
            Error refused(started.error().kind, "spawn '" + *config->command + "': " + started.error().message);
            // This message is kept in the table and shown to the page, so words of the launch that
            // may be credentials are masked first.
            return failed(without_secrets(std::move(refused), launch_secrets(launch)).message);
        }
        client = std::move(*started);
    } else if (config->type == "http" || config->type == "sse") {
        if (!config->url || config->url->empty()) return failed(config->type + " transport requires a url");
        std::vector<std::pair<std::string, std::string>> headers;
        for (const auto& [header, text] : config->headers) {
            if (!valid_header_name(header)) return failed("bad header name '" + header + "'");
            if (!valid_header_value(text)) return failed("bad value for header '" + header + "'");
            headers.emplace_back(header, text);
        }
        client = make_http_client(*config->url, std::move(headers));
    } else {
        std::string message = "unsupported transport '" + config->type + "'";
        log()->warn("mcp host: '{}' failed: {}", name, base::escape_control_chars(message));
        return failed(std::move(message));
    }
    auto ready = initialize(*client, Clock::now() + kInitializeTimeout);
    if (!ready) {
        // The seconds are written into the text, so a change of kInitializeTimeout has to be made
        // here as well.
        if (ready.error().kind == Error::Kind::Timeout) return failed("initialize timed out after 10s");
        std::string message = "initialize failed: " + ready.error().message;
        log()->warn("mcp host: '{}' failed: {}", name, base::escape_control_chars(message));
        return failed(std::move(message));
    }
    log()->info("mcp host: connected '{}'", name);
    return Connected{std::move(client)};
}

// Entries that left the table: their sessions end now, not when the last
// call still holding one lets go of it.
void end_sessions(std::vector<ServerEntry>& entries) {
    // Closing ends the session for everyone who still shares the client, including calls in
    // progress.
    for (auto& entry : entries)
        if (auto* connected = std::get_if<Connected>(&entry.state); connected && connected->client)
            connected->client->close();
    entries.clear();
}

}  // namespace

ServerState mcp_host_start(const std::string& name, const nlohmann::json& config) {
    ServerState state = start_inner(name, config);
    // Stamped when the start ends, so the wait before a retry does not include the time the start
    // itself took.
    if (auto* f = std::get_if<Failed>(&state)) f->since = Clock::now();
    return state;
}

// Follows nextCursor until a page comes without one. The result is all or nothing: a failure on a
// later page drops the tools already gathered.
Result<std::vector<nlohmann::json>> mcp_host_list_tools(McpClient& client) {
    // One deadline covers all the pages together, not each page anew.
    const auto deadline = Clock::now() + kListToolsTimeout;
    std::vector<nlohmann::json> tools;
    std::optional<std::string> cursor;
    // Each page is one message, held to 16 MiB; a list that goes on page
    // after page (a cursor that never ends) is held to as much in all, or
    // the pages gathered until the deadline fill the memory.
    std::size_t listed_bytes = 0;
    for (;;) {
        nlohmann::json params = nlohmann::json::object();
        if (cursor) params["cursor"] = *cursor;
        auto page = client.request("tools/list", std::move(params), deadline);
        if (!page) {
            if (page.error().kind == Error::Kind::Timeout)
                return fail(Error::Kind::Timeout, "tools/list timed out after 15s");
            return std::unexpected(page.error().wrapped("tools/list failed: " + page.error().message));
        }
        if (!page->is_object() || !page->contains("tools") || !(*page)["tools"].is_array())
            return fail(Error::Kind::Parse, "tools/list failed: the answer holds no tool list");
        for (auto& tool : (*page)["tools"]) {
            // Every tool is named by its server's name and its own: one without a name is no tool.
            if (!tool.is_object() || !tool.contains("name") || !tool["name"].is_string())
                return fail(Error::Kind::Parse, "tools/list failed: the answer holds a tool without a name");
            // Sized as compact JSON. The replace handler keeps dump from throwing on text that is
            // not valid UTF-8.
            listed_bytes += tool.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size();
            if (listed_bytes > kMaxStdioLine)
                return fail(Error::Kind::Parse, "tools/list failed: the server's tools passed 16 MiB");
            tools.push_back(std::move(tool));
        }
        auto next = page->find("nextCursor");
        // A missing cursor, or one that is not a string, ends the list; an empty string still asks
        // for another page.
        if (next == page->end() || !next->is_string()) break;
        cursor = next->get<std::string>();
    }
    return tools;
}

}  // namespace mcp

McpTable::~McpTable() {
    std::vector<mcp::ServerEntry> all;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock and closed after it, so closing does not hold mutex_.
        for (auto& [name, entry] : entries_) all.push_back(std::move(entry));
        entries_.clear();
    }
    mcp::end_sessions(all);
    // a stdio server's grace twice over: its end of input, then its SIGTERM
    mcp::await_background(std::chrono::seconds(8));
}

// Returns once the starts it launched itself have ended, but does not wait for those of another
// sync. With force, a failed server is tried again without waiting out kRetryAfter.
void McpTable::sync(bool force) {
    auto loaded = mcp::read_mcp_servers_json();
    if (!loaded) return;  // unavailable: nothing is touched
    // A list that was read but has no value counts as empty, so every entry is dropped below.
    std::map<std::string, nlohmann::json> servers = loaded->value_or(std::map<std::string, nlohmann::json>{});

    // One start to carry out. The promise is fulfilled however the start ends, and await_start
    // waits on its shared future.
    struct Job {
        std::string name;
        nlohmann::json config;
        std::string fingerprint;
        std::uint64_t generation;
        std::promise<void> done;
    };
    std::vector<Job> jobs;
    std::vector<mcp::ServerEntry> dropped;  // ended outside the lock
    {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (servers.contains(it->first)) {
                ++it;
            } else {
                dropped.push_back(std::move(it->second));
                it = entries_.erase(it);
            }
        }
        // The start itself runs on; when it ends it finds its record gone and closes the session
        // it made.
        std::erase_if(starting_, [&](const auto& start) { return !servers.contains(start.first); });
        for (const auto& [name, config] : servers) {
            // Object keys are held sorted, so reordering an entry's members in the file does not
            // change its fingerprint or restart the server.
            std::string fingerprint = config.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            if (auto start = starting_.find(name); start != starting_.end() && start->second.fingerprint == fingerprint)
                continue;  // another sync's start of this very entry decides it
            // Only a boolean false disables: a missing "enabled", or one of another type, leaves
            // the server on.
            const bool disabled = config.is_object() && config.contains("enabled") && config["enabled"].is_boolean() &&
                                  !config["enabled"].get<bool>();
            auto existing = entries_.find(name);
            // An unchanged entry is left alone while it is connected and open, disabled, or failed
            // too recently. A changed one skips these tests and is started or disabled afresh.
            if (existing != entries_.end() && existing->second.fingerprint == fingerprint) {
                const auto& state = existing->second.state;
                if (auto* connected = std::get_if<mcp::Connected>(&state)) {
                    if (!connected->client->closed()) continue;
                } else if (std::holds_alternative<mcp::Disabled>(state)) {
                    continue;
                } else if (auto* f = std::get_if<mcp::Failed>(&state)) {
                    if (!force && mcp::Clock::now() - f->since <= mcp::kRetryAfter) continue;
                }
            }
            if (disabled) {
                starting_.erase(name);  // a start of its former entry no longer counts
                if (existing != entries_.end()) dropped.push_back(std::move(existing->second));
                entries_[name] = mcp::ServerEntry{mcp::Disabled{}, fingerprint};
                continue;
            }
            // The old entry stays in entries_ until the new start ends, so callers can still find
            // the former session meanwhile.
            Job job{name, config, std::move(fingerprint), ++generations_, {}};
            // This may replace the record of an older start. Those waiting on that one still wake,
            // because its job keeps its own promise.
            starting_[name] = Starting{job.fingerprint, job.generation, job.done.get_future().share()};
            jobs.push_back(std::move(job));
        }
    }
    // Must come after the block above, so that a slow close does not keep other users of the table
    // waiting.
    mcp::end_sessions(dropped);

    // Each result is stored as its start ends, so a quick server is in the
    // table while a slow one of the same sync still starts.
    const auto run = [this](Job& job) {
        mcp::ServerState result;
        try {
            result = mcp::mcp_host_start(job.name, job.config);
        } catch (...) {
            // A start that threw is no longer under way: a later sync starts the server again.
            {
                std::lock_guard lock(mutex_);
                auto start = starting_.find(job.name);
                if (start != starting_.end() && start->second.generation == job.generation) starting_.erase(start);
            }
            // Without this, callers in await_start would get a broken promise or wait on; they
            // wake and find the former entry or none.
            job.done.set_value();
            // Kept by std::async and thrown again from get() at the end of sync.
            throw;
        }
        std::vector<mcp::ServerEntry> replaced;
        {
            std::lock_guard lock(mutex_);
            auto start = starting_.find(job.name);
            // Say start 4 is under way when the entry is edited and start 5 replaces it: when 4
            // ends, the record says 5, so 4's session is closed and the record stays for 5.
            if (start != starting_.end() && start->second.generation == job.generation) {
                // Removed here and stored below under one lock, so names() has no moment in which
                // the server is in neither map.
                starting_.erase(start);
                auto& slot = entries_[job.name];
                replaced.push_back(std::move(slot));
                slot = mcp::ServerEntry{std::move(result), job.fingerprint};
            } else {
                // Dropped or changed in the list meanwhile: this session is not wanted.
                replaced.push_back(mcp::ServerEntry{std::move(result), job.fingerprint});
            }
        }
        mcp::end_sessions(replaced);
        // Set last, so whoever wakes from await_start finds the result already in the table.
        job.done.set_value();
    };
    std::vector<std::future<void>> starts;
    // Each thread works on a reference into jobs, so the vector must not change from here on. If a
    // get() throws, the remaining futures still wait for their threads as they are destroyed,
    // before jobs goes.
    for (auto& job : jobs) starts.push_back(std::async(std::launch::async, run, std::ref(job)));
    for (auto& start : starts) start.get();
}

// Waits only for the start found now, and returns at once when there is none.
void McpTable::await_start(const std::string& name) const {
    std::shared_future<void> done;
    {
        std::lock_guard lock(mutex_);
        auto start = starting_.find(name);
        if (start == starting_.end()) return;
        // The future is copied so the wait can happen without the lock; the start needs mutex_ to
        // store its result, and holding it here would block both.
        done = start->second.done;
    }
    done.wait();
}

std::vector<std::string> McpTable::names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, entry] : entries_) names.push_back(name);
    // Servers on their first start are included, so a tool name can be matched to them already.
    // One that is restarting is in both maps and is listed once.
    for (const auto& [name, start] : starting_)
        if (!entries_.contains(name)) names.push_back(name);
    return names;
}

// Acts only if the entry still holds this very client: a late failure from an old session must not
// mark down the one that replaced it.
void McpTable::mark_failed(const std::string& name, const mcp::McpClient& client, const std::string& message) {
    // Declared before the lock so that it is destroyed after the unlock; it may hold the last
    // reference to the client.
    std::optional<mcp::ServerEntry> old;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return;
    const auto* connected = std::get_if<mcp::Connected>(&it->second.state);
    if (!connected || connected->client.get() != &client) return;
    old = std::move(it->second);
    // Keeping the fingerprint lets sync see an unchanged entry and wait out kRetryAfter before it
    // starts the server again.
    it->second = mcp::ServerEntry{mcp::Failed{mcp::Clock::now(), message}, old->fingerprint};
}

// The copies share their clients with the table, so a client stays valid after its entry is
// dropped, though it may be closed by then.
std::map<std::string, mcp::ServerEntry> McpTable::snapshot() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::optional<mcp::ServerEntry> McpTable::find(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
}

}  // namespace quorvane::server
