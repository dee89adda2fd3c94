#include "quorvane/server/conversations/secret_mask.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/guards/local_token.hpp"
#include "quorvane/server/providers/connections.hpp"

namespace quorvane::server {

namespace {

// What tells one state of providers.json from another (a save replaces the file).
struct FileStamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> stamp_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileStamp{};
        return std::nullopt;
    }
    const auto ns = [](const timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
    return FileStamp{true, st.st_dev, st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
}

// The stored keys, read again only when providers.json changed: every store
// write asks for them, an import once for each message.
std::vector<std::string> stored_keys() {
    static std::mutex mutex;
    static std::optional<std::pair<FileStamp, std::vector<std::string>>> cached;
    const auto path = providers_json_path();
    const std::optional<FileStamp> before = path ? stamp_of(*path) : std::nullopt;
    std::lock_guard lock(mutex);
    if (before && cached && cached->first == *before) return cached->second;
    std::vector<std::string> keys;
    auto connections = read_provider_connections();
    if (connections) {
        for (const auto& connection : *connections) {
            const std::string_view key = base::trim_unicode_whitespace(connection.api_key);
            if (!key.empty()) keys.emplace_back(key);
        }
    }
    // The state read (a read may write the filled-in defaults back); a
    // failed read is said once for each state of the file.
    const std::optional<FileStamp> after = path ? stamp_of(*path) : std::nullopt;
    if (!connections && !(after && cached && cached->first == *after))
        base::logger("quorvane_server::conversations")
            ->warn("conversations: the stored keys were not read to keep them out of what is stored: {}",
                   connections.error().message);
    if (after) {
        cached.emplace(*after, keys);
    } else {
        cached.reset();
    }
    return keys;
}

}  // namespace

std::vector<std::string> studio_secrets() {
    std::vector<std::string> secrets;
    if (auto token = local_token(); token && !token->empty()) secrets.push_back(*token);
    for (auto& key : stored_keys()) secrets.push_back(std::move(key));
    return secrets;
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
        auto value = nlohmann::ordered_json::parse(body, nullptr, false);
        if (!value.is_discarded()) {
            mask_in(value, secrets_);
            // A member's name is no text of the value: it is masked as written.
            return text(std::string(kData) +
                        value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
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
    auto value = nlohmann::ordered_json::parse(line, nullptr, false);
    if (!value.is_object() || value.value("event", "") != "delta") return std::nullopt;
    if (auto content = value.find("content"); content == value.end() || !content->is_string()) return std::nullopt;
    return value;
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

std::string StreamSecretMask::delta(nlohmann::ordered_json event) {
    std::string out;
    std::string so_far;
    if (held_ && without_content(held_->event) == without_content(event)) {
        so_far = std::exchange(held_, std::nullopt)->text;
    } else {
        out = release();
    }
    so_far += event["content"].get_ref<const std::string&>();
    // The text so far goes on but for the head of a secret it ends with, kept for the next delta.
    so_far = whole_secrets(std::move(so_far));
    if (const std::size_t head = secret_head_at_end(so_far); head > 0) {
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
    if (auto event = delta_event(line)) return delta(std::move(*event));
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
