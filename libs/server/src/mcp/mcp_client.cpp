/*
 * Gathers the parts of an MCP server's address or launch that may be credentials, takes them out
 * of error text, and holds protocol steps that work through any McpClient. address_secrets and
 * launch_secrets build lists in the form without_secrets takes, which masks first and shortens
 * after. Work handed to run_in_background is counted in one object for the whole process, and
 * await_background waits on that count.
 */
#include "quorvane/server/mcp/mcp_client.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <memory>
#include <thread>

#include "quorvane/base/text.hpp"
#include "quorvane/net/request.hpp"

namespace quorvane::server::mcp {

namespace {

// How much of a server's failure is shown: a refusal may run to the 16 MiB a
// message may hold, and the status (in every open window), a call's answer
// and the log carry it.
constexpr std::size_t kShownFailureChars = 2000;

// The limit and the remainder are counted in characters: a message of 2500 keeps its first 2000
// and ends in "(500 more characters)". The note itself comes on top of the limit.
std::string cut_to_shown(std::string message) {
    const std::size_t chars = base::char_count(message);
    if (chars <= kShownFailureChars) return message;
    std::string shown(base::truncate_chars(message, kShownFailureChars));
    return shown + "\u2026 (" + std::to_string(chars - kShownFailureChars) + " more characters)";
}

// Each piece of `text` between `separator`s.
std::vector<std::string_view> pieces(std::string_view text, char separator) {
    // Never comes back empty: "a//b" cut at '/' gives "a", "" and "b", and an empty text gives one
    // empty piece. The views point into the caller's text and must not outlive it.
    std::vector<std::string_view> out;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find(separator, at);
        out.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) return out;
        at = end + 1;
    }
}

// Keeps the value as written and, where it differs, percent-decoded, since an error may quote
// either form: "a%2Fb" also adds "a/b".
void add_secret(std::vector<std::string>& out, std::string_view value) {
    if (value.empty()) return;
    out.emplace_back(value);
    if (std::string decoded = net::percent_decode(value, true); decoded != value) out.push_back(std::move(decoded));
}

}  // namespace

// Judges by shape alone: 16 bytes or more, at least one letter and one digit, and no character
// outside the listed ones. A '/' or a space rules a word out, so a file path is not taken for a
// key.
bool looks_like_key(std::string_view word) {
    if (word.size() < 16) return false;
    bool letter = false, digit = false;
    for (unsigned char c : word) {
        if (std::isalpha(c)) {
            letter = true;
        } else if (std::isdigit(c)) {
            digit = true;
        } else if (std::string_view("._~%+=-").find(static_cast<char>(c)) == std::string_view::npos) {
            return false;
        }
    }
    return letter && digit;
}

std::vector<std::string> address_secrets(std::string_view url) {
    std::vector<std::string> out;
    url = url.substr(0, url.find('#'));
    const std::size_t question = url.find('?');
    if (question != std::string_view::npos) {
        for (std::string_view pair : pieces(url.substr(question + 1), '&')) {
            const std::size_t equals = pair.find('=');
            add_secret(out, equals == std::string_view::npos ? pair : pair.substr(equals + 1));
        }
        // The query goes before the rest is searched, or a '/' or '@' inside it could be read as
        // part of the path or authority.
        url = url.substr(0, question);
    }
    const std::size_t scheme = url.find("://");
    const std::size_t host_start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t path_start = std::min(url.find('/', host_start), url.size());
    const std::string_view authority = url.substr(host_start, path_start - host_start);
    // The last '@' ends the user part, so a password that holds an '@' itself is taken whole.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view user = authority.substr(0, at);
        const std::size_t colon = user.find(':');
        add_secret(out, user.substr(0, colon));
        if (colon != std::string_view::npos) add_secret(out, user.substr(colon + 1));
    }
    for (std::string_view segment : pieces(url.substr(path_start), '/'))
        if (looks_like_key(segment)) add_secret(out, segment);
    return out;
}

std::vector<std::string> argument_secrets(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (std::string_view arg : args) {
        // Only a word with a leading dash is split: "--token=V" is judged by V alone, while
        // "NAME=V" is judged, and kept, as one word.
        const std::size_t equals = arg.starts_with('-') ? arg.find('=') : std::string_view::npos;
        const std::string_view value = equals == std::string_view::npos ? arg : arg.substr(equals + 1);
        if (looks_like_key(value)) out.emplace_back(value);
    }
    return out;
}

std::vector<std::string> launch_secrets(const StdioLaunch& launch) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < launch.command.size();) {
        const std::size_t start = launch.command.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        const std::size_t end = std::min(launch.command.find_first_of(" \t", start), launch.command.size());
        words.push_back(launch.command.substr(start, end - start));
        at = end;
    }
    words.insert(words.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> out = argument_secrets(words);
    // Environment values are all taken, without the key test the words of the command line go
    // through.
    for (const auto& [key, value] : launch.env) out.push_back(value);
    return out;
}

Error without_secrets(Error error, std::vector<std::string> secrets) {
    // Longest first: with "abc" and "abcdef" both secret, masking "abc" first would break up the
    // longer one and leave "def" readable.
    std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const std::string& secret : secrets) error.message = base::without_secret(std::move(error.message), secret);
    // Cut only once the secrets are out, so no head of one is left behind.
    error.message = cut_to_shown(std::move(error.message));
    return error;
}

namespace {

class Background {
public:
    void begin() {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    void finish() {
        std::lock_guard lock(mutex_);
        --running_;
        ended_.notify_all();
    }
    // Returns when nothing is running or when the limit has passed, whichever comes first; the
    // caller is not told which.
    void await_all(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        (void)ended_.wait_for(lock, limit, [&] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::size_t running_ = 0;
};

Background& background() {
    static Background all;
    return all;
}

}  // namespace

void run_in_background(std::function<void()> work) {
    // Counted before the thread exists, so an await_background called right after this function
    // already sees the work.
    background().begin();
    // Counted as done once the work and what it held (a session, its server's
    // pipes) are gone, whoever lets it go last.
    std::shared_ptr<std::function<void()>> shared(new std::function<void()>(std::move(work)),
                                                  [](std::function<void()>* done) {
                                                      // The delete must come before finish: it destroys
                                                      // what the work captured, and a waiter may go on as
                                                      // soon as the count reaches zero.
                                                      delete done;
                                                      background().finish();
                                                  });
    try {
        std::thread([shared]() mutable {
            (*shared)();
            // Lets go of this thread's share at once; if the caller's copy is still there, the
            // deleter runs when that one goes.
            shared.reset();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the work is done here, as it was before it went to the background.
        (*shared)();
    }
}

void await_background(std::chrono::milliseconds limit) { background().await_all(limit); }

// Tells the server to stop work on a request nobody waits for any more. Failures other than a
// timeout or a caller's cancel send nothing, and initialize is left out because MCP does not let a
// client cancel it.
void cancel_given_up(McpClient& client, const std::string& method, std::int64_t id, const Error& failure) {
    if (method == "initialize") return;
    const char* reason = failure.kind == Error::Kind::Timeout     ? "timed out"
                         : failure.kind == Error::Kind::Cancelled ? "abandoned by the caller"
                                                                  : nullptr;
    if (reason) client.notify("notifications/cancelled", {{"requestId", id}, {"reason", reason}});
}

nlohmann::json default_answer(const nlohmann::json& request) {
    // at() throws when there is no id, so this is for requests only, not for notifications.
    nlohmann::json answer = {{"jsonrpc", "2.0"}, {"id", request.at("id")}};
    if (request.value("method", "") == "ping") {
        answer["result"] = nlohmann::json::object();
    } else {
        answer["error"] = {{"code", -32601}, {"message", "Method not found"}};
    }
    return answer;
}

// The handshake in its required order: the request, its answer, then the initialized notification.
// A failed request returns its error and sends no notification; the content of a good answer is
// not looked at.
Result<void> initialize(McpClient& client, Clock::time_point deadline) {
    nlohmann::json params = {
        {"protocolVersion", "2025-03-26"},
        {"capabilities", nlohmann::json::object()},
        {"clientInfo", {{"name", "quorvane-studio"}, {"version", "1.0.0"}}},
    };
    auto answer = client.request("initialize", std::move(params), deadline);
    if (!answer) return std::unexpected(answer.error());
    client.notify("notifications/initialized", nlohmann::json::object());
    return {};
}

}  // namespace quorvane::server::mcp
