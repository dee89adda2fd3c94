#include "quorvane/server/conversations/secret_mask.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ranges>
#include <utility>

#include "quorvane/agent_tools/tasks/task_text.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/file_stamp.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/core/services/remote_service.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/mcp/mcp_client.hpp"
#include "quorvane/server/mcp/server_list.hpp"
#include "quorvane/server/providers/connections.hpp"
#include "quorvane/server/providers/custom_models.hpp"
#include "quorvane/server/speech/keys.hpp"

namespace quorvane::server {

namespace {

// What tells one state of a secret's file from another (a save replaces the
// file): its stamp, or none while it is missing; unknown (the outer none)
// when it cannot be looked at.
using SeenStamp = std::optional<std::optional<base::FileStamp>>;

SeenStamp stamp_of(const std::filesystem::path& path) {
    auto stamp = base::file_stamp_at(path);
    if (!stamp) return std::nullopt;
    return SeenStamp(*stamp);
}

void add_secret(std::vector<std::string>& out, std::string_view secret) {
    secret = base::trim_unicode_whitespace(secret);
    if (!secret.empty()) out.emplace_back(secret);
}

// An MCP server's settings hold plain values beside its credentials (a
// content type, a mode): only a value named as a secret that reads as a
// credential, one word of this many characters or more, counts.
constexpr std::size_t kShortestMcpCredential = 12;

void add_mcp_credential(std::vector<std::string>& out, std::string_view value) {
    value = base::trim_unicode_whitespace(value);
    if (value.size() >= kShortestMcpCredential && value.find_first_of(" \t") == std::string_view::npos)
        out.emplace_back(value);
}

// What an MCP server is handed as a credential: the values of its headers
// and variables named as secrets (agent_tools::is_secret_key; of a header,
// the credential after its scheme word, as in "Bearer <token>"), those of
// its address's query named so, its address's password, and a key standing
// as a segment of the address's path or among the program's words (the
// command's and the arguments'; mcp::looks_like_key, as the list's answer to
// the page masks them). Read as it is,
// set aside by none of this (the MCP host does that).
void mcp_secrets(std::vector<std::string>& out, const std::filesystem::path& path) {
    auto text = base::read_file(path);
    if (!text) return;
    const auto list = base::parse_json(*text);
    if (!list || !list->is_object()) return;
    for (const auto& [name, entry] : list->items()) {
        auto config = mcp::read_server_config(entry);
        if (!config) continue;
        for (const auto& [header, value] : config->headers) {
            if (!agent_tools::is_secret_key(header)) continue;
            const std::string_view credential = base::trim_unicode_whitespace(value);
            const auto blank = credential.find(' ');
            add_mcp_credential(out, blank == std::string_view::npos ? credential : credential.substr(blank + 1));
        }
        for (const auto& [variable, value] : config->env)
            if (agent_tools::is_secret_key(variable)) add_mcp_credential(out, value);
        std::vector<std::string> words = config->args;
        if (config->command)
            for (const auto word : std::views::split(std::string_view(*config->command), ' '))
                words.emplace_back(word.begin(), word.end());
        for (const std::string& key : mcp::argument_secrets(words)) add_secret(out, key);
        if (!config->url) continue;
        std::string_view path(*config->url);
        path = path.substr(0, path.find_first_of("?#"));
        if (const auto scheme = path.find("://"); scheme != std::string_view::npos)
            for (const auto part :
                 std::views::split(path.substr(std::min(path.size(), path.find('/', scheme + 3))), '/'))
                if (const std::string_view segment(part.begin(), part.end()); mcp::looks_like_key(segment))
                    add_secret(out, segment);
        if (auto password = address_password(*config->url)) add_secret(out, *password);
        std::string_view query(*config->url);
        query = query.substr(std::min(query.size(), query.find('?') + 1));
        query = query.substr(0, query.find('#'));
        for (const auto part : std::views::split(query, '&')) {
            const std::string_view pair(part.begin(), part.end());
            const auto equals = pair.find('=');
            if (equals != std::string_view::npos && agent_tools::is_secret_key(pair.substr(0, equals)))
                add_mcp_credential(out, pair.substr(equals + 1));
        }
    }
}

// The keys of speech-keys.json ([{"provider","api_key","saved_at"}]); a file
// that is not such a list holds none the studio could use.
void speech_secrets(std::vector<std::string>& out, const std::filesystem::path& path) {
    auto text = base::read_file(path);
    if (!text) return;
    const auto list = base::parse_json(*text);
    if (!list || !list->is_array()) return;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        const auto key = entry.find("api_key");
        if (key != entry.end() && key->is_string()) add_secret(out, key->get_ref<const std::string&>());
    }
}

// What a read of the secrets' files has to say (a file that cannot be
// read), said once the read is done and its lock let go: a line logged
// under that lock would wait on the log's writers, and they ask for the
// secrets under theirs.
thread_local std::vector<std::string>* read_notes = nullptr;

void note(std::string line) {
    if (read_notes) read_notes->push_back(std::move(line));
}

// Whether this thread is reading for the log's own writers, which cannot log.
thread_local bool reading_for_log = false;

// The files the kept secrets are read from, and how.
struct SecretFile {
    std::optional<std::filesystem::path> path;
    void (*read)(std::vector<std::string>& out, const std::filesystem::path& path);
};

std::vector<SecretFile> secret_files() {
    const auto path_of = [](const Result<std::filesystem::path>& path) {
        return path ? std::optional(*path) : std::nullopt;
    };
    return {
        {path_of(providers_json_path()),
         [](std::vector<std::string>& out, const std::filesystem::path&) {
             auto connections = read_provider_connections();
             if (!connections) {
                 note("conversations: the stored keys were not read to keep them out of what is stored: " +
                      connections.error().message);
                 return;
             }
             for (const auto& connection : *connections) add_secret(out, connection.api_key);
         }},
        {path_of(custom_models_file()),
         [](std::vector<std::string>& out, const std::filesystem::path&) {
             auto models = read_custom_models();
             if (!models) {
                 note("conversations: the custom models' keys were not read to keep them out of what is stored: " +
                      models.error().message);
                 return;
             }
             for (const auto& model : *models) {
                 add_secret(out, model.api_key);
                 if (auto password = address_password(model.base_url)) add_secret(out, *password);
             }
         }},
        // The speech and hearing vendors' keys, read as the file is: the
        // speech keys' own lock is held while that file is written, and a
        // line logged then asks for these secrets.
        {path_of(speech_keys_file()), speech_secrets},
        {path_of(mcp::mcp_servers_path()), mcp_secrets},
        {core::tasks_door_token_path(),
         [](std::vector<std::string>& out, const std::filesystem::path&) {
             if (auto token = core::read_tasks_door_token()) add_secret(out, *token);
         }},
        // The account's token from the sign-in (the remote service's file).
        {core::credentials_path(),
         [](std::vector<std::string>& out, const std::filesystem::path& path) {
             if (auto record = core::read_account_credentials_at(path); record && *record)
                 add_secret(out, (*record)->token);
         }},
    };
}

// The kept secrets, read again only when one of their files changed: every
// store write asks for them, an import once for each message. A file that
// cannot be read is said once for each state of it.
std::vector<std::string> kept_secrets() {
    static std::mutex mutex;
    static std::optional<std::pair<std::vector<SeenStamp>, std::vector<std::string>>> cached;
    const std::vector<SecretFile> files = secret_files();
    const auto stamps = [&] {
        std::vector<SeenStamp> out;
        for (const auto& file : files) out.push_back(file.path ? stamp_of(*file.path) : std::nullopt);
        return out;
    };
    const auto before = stamps();
    std::vector<std::string> notes;
    std::vector<std::string> secrets;
    {
        std::lock_guard lock(mutex);
        if (cached && cached->first == before) return cached->second;
        read_notes = &notes;
        for (const auto& file : files)
            if (file.path) file.read(secrets, *file.path);
        read_notes = nullptr;
        // The state read (a read may write the filled-in defaults back). A
        // read for the log that found a file it cannot read is not kept: the
        // next reader that can log says so.
        if (!reading_for_log || notes.empty()) cached.emplace(stamps(), secrets);
    }
    if (!reading_for_log)
        for (const auto& line : notes) base::logger("quorvane_server::conversations")->warn("{}", line);
    return secrets;
}

}  // namespace

std::vector<std::string> studio_secrets() {
    std::vector<std::string> secrets;
    if (auto token = local_token(); token && !token->empty()) secrets.push_back(*token);
    for (auto& secret : kept_secrets()) secrets.push_back(std::move(secret));
    return secrets;
}

std::vector<std::string> studio_secrets_unlogged() {
    if (reading_for_log) return {};  // a line of the read itself
    reading_for_log = true;
    struct Done {
        ~Done() { reading_for_log = false; }
    } done;
    return studio_secrets();
}

std::string without_studio_secrets_unlogged(std::string text) {
    for (const auto& secret : studio_secrets_unlogged()) text = base::without_secret(std::move(text), secret);
    return text;
}

std::string without_studio_secrets(std::string text) {
    for (const auto& secret : studio_secrets()) text = base::without_secret(std::move(text), secret);
    return text;
}

namespace {

template <typename Json>
void mask_in(Json& value, const std::vector<std::string>& secrets) {
    if (value.is_string()) {
        std::string text = value.template get<std::string>();
        for (const auto& secret : secrets) text = base::without_secret(std::move(text), secret);
        if (text != value.template get_ref<const std::string&>()) value = std::move(text);
        return;
    }
    if (value.is_structured())
        for (auto& item : value) mask_in(item, secrets);
}

}  // namespace

void mask_secrets(nlohmann::json& value, const std::vector<std::string>& secrets) {
    if (!secrets.empty()) mask_in(value, secrets);
}

ShownSecrets::ShownSecrets() : ShownSecrets(studio_secrets()) {}

ShownSecrets::ShownSecrets(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {}

bool ShownSecrets::may_quote(std::string_view text) const {
    return std::ranges::any_of(secrets_, [&](const std::string& secret) {
        if (secret.size() < base::kShortestMaskedSecret) return false;
        const std::string_view head = std::string_view(secret).substr(0, base::kShortestMaskedSecret);
        // A head that JSON writes escaped is not looked for as it is.
        const bool escaped = std::ranges::any_of(
            head, [](char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; });
        return escaped || text.find(head) != std::string_view::npos;
    });
}

std::string ShownSecrets::text(std::string text) const {
    if (!may_quote(text)) return text;
    for (const auto& secret : secrets_) text = base::without_secret(std::move(text), secret);
    return text;
}

std::optional<std::string> ShownSecrets::text(std::optional<std::string> text) const {
    if (text) text = this->text(std::move(*text));
    return text;
}

void ShownSecrets::json(nlohmann::json& value) const { mask_secrets(value, secrets_); }

namespace {

// An unended line held longer than this goes on in parts.
constexpr std::size_t kHeldLineBytes = 1 << 20;
constexpr std::string_view kData = "data: ";

std::string quoted_form(const std::string& secret) {
    const std::string dumped = nlohmann::json(secret).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return dumped.substr(1, dumped.size() - 2);
}

}  // namespace

StreamSecretMask::StreamSecretMask(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {
    for (const auto& secret : secrets_) {
        quoted_.push_back(quoted_form(secret));
        longest_ = std::max({longest_, secret.size(), quoted_.back().size()});
    }
}

std::string StreamSecretMask::text(std::string text) const {
    for (std::size_t i = 0; i < secrets_.size(); ++i) {
        text = base::without_secret(std::move(text), secrets_[i]);
        if (quoted_[i] != secrets_[i]) text = base::without_secret(std::move(text), quoted_[i]);
    }
    return text;
}

std::string StreamSecretMask::whole_secrets(std::string text) const {
    for (std::size_t i = 0; i < secrets_.size(); ++i) {
        for (const std::string* form : {&secrets_[i], &quoted_[i]})
            text = base::without_whole_secret(std::move(text), *form);
    }
    return text;
}

std::string StreamSecretMask::line(std::string line) const {
    const bool quotes =
        std::ranges::any_of(secrets_, [&](const std::string& s) { return line.find(s) != line.npos; }) ||
        std::ranges::any_of(quoted_, [&](const std::string& s) { return line.find(s) != line.npos; });
    if (!quotes) return line;
    if (line.starts_with(kData)) {
        std::string_view body(line);
        body.remove_prefix(kData.size());
        const bool ended = body.ends_with('\n');
        if (ended) body.remove_suffix(1);
        // In the order its members came: the event's other bytes stay as they are.
        if (auto value = base::parse_ordered_json(body)) {
            mask_in(*value, secrets_);
            // A member's name is no text of the value: it is masked as written.
            return text(std::string(kData) +
                        value->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                        (ended ? "\n" : ""));
        }
    }
    return text(std::move(line));
}

namespace {

// The delta event a line carries (one with a text `content`), or none.
std::optional<nlohmann::ordered_json> delta_event(std::string_view line) {
    if (!line.starts_with(kData) || line.find("\"delta\"") == line.npos) return std::nullopt;
    line.remove_prefix(kData.size());
    if (line.ends_with('\n')) line.remove_suffix(1);
    auto parsed = base::parse_ordered_json(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto& value = *parsed;
    if (value.value("event", "") != "delta") return std::nullopt;
    if (auto content = value.find("content"); content == value.end() || !content->is_string()) return std::nullopt;
    return std::move(value);
}

// An event without its text: two deltas of one stream differ in nothing else.
nlohmann::ordered_json without_content(nlohmann::ordered_json event) {
    event.erase("content");
    return event;
}

std::string data_line(const nlohmann::ordered_json& event) {
    return std::string(kData) + event.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace

std::size_t StreamSecretMask::secret_head_at_end(std::string_view text) const {
    std::size_t head = 0;
    for (const auto& secret : secrets_) {
        if (secret.size() < base::kShortestMaskedSecret) continue;
        for (std::size_t n = std::min(text.size(), secret.size() - 1); n > head; --n) {
            if (text.ends_with(std::string_view(secret).substr(0, n))) {
                head = n;
                break;
            }
        }
    }
    return head;
}

std::string StreamSecretMask::delta(nlohmann::ordered_json event, std::string line) {
    std::string out;
    std::string so_far;
    const bool joined = held_ && without_content(held_->event) == without_content(event);
    if (joined) {
        so_far = std::exchange(held_, std::nullopt)->text;
    } else {
        out = release();
    }
    const std::string& content = event["content"].get_ref<const std::string&>();
    so_far += content;
    // The text so far goes on but for the head of a secret it ends with, kept for the next delta.
    so_far = whole_secrets(std::move(so_far));
    const std::size_t head = secret_head_at_end(so_far);
    // A delta the mask leaves as it came goes on as it was written.
    if (!joined && head == 0 && so_far == content) return out + this->line(std::move(line));
    if (head > 0) {
        held_ = HeldDelta{event, so_far.substr(so_far.size() - head)};
        so_far.resize(so_far.size() - head);
    }
    if (so_far.empty()) {
        skip_blank_ = true;
        return out;
    }
    mask_in(event, secrets_);
    event["content"] = std::move(so_far);
    return out + data_line(event);
}

std::string StreamSecretMask::release() {
    if (!held_) return {};
    HeldDelta held = std::move(*held_);
    held_.reset();
    mask_in(held.event, secrets_);
    // The stream's text ends here: a head of a secret that ends it is a quote cut short.
    held.event["content"] = text(std::move(held.text));
    return data_line(held.event) + "\n";
}

std::string StreamSecretMask::next_line(std::string line) {
    if (line == "\n") {
        event_start_ = true;
        if (std::exchange(skip_blank_, false)) return {};
        return line;
    }
    skip_blank_ = false;
    const bool starts = std::exchange(event_start_, false);
    if (!starts) return this->line(std::move(line));
    if (auto event = delta_event(line)) return delta(std::move(*event), std::move(line));
    // Another event: the tail a stream held back goes first, as a frame of its own.
    std::string out = release();
    return out + this->line(std::move(line));
}

std::string StreamSecretMask::feed(std::string_view bytes) {
    if (secrets_.empty()) return std::string(bytes);
    pending_.append(bytes);
    std::string out;
    std::size_t start = 0;
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
        out += next_line(pending_.substr(start, end + 1 - start));
        start = end + 1;
    }
    pending_.erase(0, start);
    if (pending_.size() > kHeldLineBytes) {
        if (std::exchange(event_start_, false)) out += release();
        // Every secret wholly in it is masked; one it only begins is in the tail kept.
        std::string masked = whole_secrets(std::exchange(pending_, {}));
        const std::size_t keep = std::min(masked.size(), longest_ - 1);
        pending_ = masked.substr(masked.size() - keep);
        masked.resize(masked.size() - keep);
        out += masked;
    }
    return out;
}

std::string StreamSecretMask::finish() {
    std::string out;
    if (!pending_.empty()) out = next_line(std::exchange(pending_, {}));
    // An event cut off by the end is closed before a held tail follows it.
    if (held_ && !event_start_) out += "\n";
    return out + release();
}

}  // namespace quorvane::server
