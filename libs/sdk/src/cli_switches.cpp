#include "quorvane/sdk/cli_switches.hpp"

#include <nlohmann/json.hpp>

#include <mutex>

#include "quorvane/base/file_io.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::sdk {

namespace {

constexpr std::string_view kLogTarget = "quorvane_server::providers";

using Switches = std::map<std::string, bool, std::less<>>;

Result<Switches> decode_switches(const nlohmann::json& document) {
    if (!document.is_object())
        return fail(Error::Kind::InvalidInput, "the CLI provider switches are not a JSON object");
    Switches switches;
    for (const auto& [name, value] : document.items()) {
        if (!value.is_boolean())
            return fail(Error::Kind::InvalidInput, "the CLI provider switch " + name + " is not true or false");
        switches.emplace(name, value.get<bool>());
    }
    return switches;
}

// What the file holds now.
struct FileRead {
    enum class Kind { Missing, Good, Damaged, Unreadable } kind = Kind::Missing;
    Switches switches;
    std::string text;
    std::string problem;  // for Damaged and Unreadable
};

FileRead read_switch_file(const std::filesystem::path& path) {
    FileRead out;
    auto text = base::read_file(path, base::kDefaultSettingsMaxBytes);
    if (!text) {
        if (text.error().kind == Error::Kind::NotFound) return out;
        // Over the size cap: no switch file this program could have written.
        out.kind =
            text.error().kind == Error::Kind::InvalidInput ? FileRead::Kind::Damaged : FileRead::Kind::Unreadable;
        out.problem = text.error().message;
        return out;
    }
    out.text = std::move(*text);
    if (base::trim_unicode_whitespace(out.text).empty()) return out;
    auto document = base::parse_json_strict(out.text);
    auto switches = document ? decode_switches(*document) : std::unexpected(document.error());
    if (!switches) {
        out.kind = FileRead::Kind::Damaged;
        out.problem = switches.error().message;
        return out;
    }
    out.kind = FileRead::Kind::Good;
    out.switches = std::move(*switches);
    return out;
}

std::string switches_text(const Switches& switches) {
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    for (const auto& [name, on] : switches) document[name] = on;
    return document.dump(2);
}

// What this process knows of the file beyond what it holds now: the switches
// it last read or wrote whole, the notice of the last damage it met, and the
// text it put back then (a later read of other good text lifts the notice).
struct Memory {
    std::mutex lock;
    std::filesystem::path path;  // the file the rest is about
    std::optional<Switches> last_good;
    std::optional<std::string> problem;
    std::optional<std::string> put_back;
};

// The memory of `path`, forgotten when the file is another (HOME changed).
Memory& memory(const std::filesystem::path& path, std::unique_lock<std::mutex>& lock) {
    static Memory kept;
    lock = std::unique_lock(kept.lock);
    if (kept.path != path) {
        kept.path = path;
        kept.last_good.reset();
        kept.problem.reset();
        kept.put_back.reset();
    }
    return kept;
}

// A damaged or unreadable file: the copy is kept as "<name>.damaged" (earlier
// copies moved up), the last good switches are written back in its place, and
// the notice says what happened. Under memory().lock.
void settle(Memory& kept, const std::filesystem::path& path, const FileRead& read) {
    auto say = [&](std::string notice) {
        if (notice != kept.problem) base::logger(kLogTarget)->error("{}", notice);  // once, not at every read
        kept.problem = std::move(notice);
    };
    const std::string named = path.filename().string();
    const std::string why = base::escape_control_chars(read.problem);
    std::filesystem::path aside = path;
    aside += ".damaged";
    if (auto moved = base::move_aside_keeping_earlier(path, aside); !moved) {
        say(named + " could not be read (" + why + ") and could not be set aside (" +
            base::escape_control_chars(moved.error().message) + "), so it is left as it is and " +
            (kept.last_good ? "the last good switches stay in force" : "the switches are the defaults") +
            "; no switch is saved over it");
        return;
    }
    std::string then = "the switches start from their defaults";
    if (kept.last_good) {
        const std::string text = switches_text(*kept.last_good);
        if (auto written = base::write_file_atomic(path, text, base::FileMode::secret()); written) {
            kept.put_back = text;
            then = "the last good switches were written back in its place";
        } else {
            then = "the last good switches stay in force (writing them back failed: " +
                   base::escape_control_chars(written.error().message) + ")";
        }
    }
    say(named + " could not be read (" + why + "); it was kept as " + aside.filename().string() + " and " + then);
}

}  // namespace

Result<std::filesystem::path> cli_providers_path() { return quorvane::home_data_dir() / "USER" / "cli-providers.json"; }

Switches read_cli_provider_switches() {
    auto path = cli_providers_path();
    if (!path) return {};
    std::unique_lock<std::mutex> lock;
    Memory& kept = memory(*path, lock);
    FileRead read = read_switch_file(*path);
    switch (read.kind) {
        case FileRead::Kind::Missing:
            // A file this process set aside with nothing written back keeps
            // its notice (and the last good switches, if writing them back
            // failed); one removed or emptied by hand means the defaults.
            if (kept.problem && !kept.put_back) return kept.last_good.value_or(Switches{});
            kept.problem.reset();
            kept.put_back.reset();
            kept.last_good = Switches{};
            return {};
        case FileRead::Kind::Good:
            if (!kept.put_back || read.text != *kept.put_back) {
                kept.problem.reset();
                kept.put_back.reset();
            }
            kept.last_good = read.switches;
            return std::move(read.switches);
        case FileRead::Kind::Damaged:
        case FileRead::Kind::Unreadable: settle(kept, *path, read); return kept.last_good.value_or(Switches{});
    }
    return {};
}

std::optional<std::string> cli_provider_switches_problem() {
    auto path = cli_providers_path();
    if (!path) return std::nullopt;
    std::unique_lock<std::mutex> lock;
    return memory(*path, lock).problem;
}

void cli_provider_switches_saved(const Switches& switches) {
    auto path = cli_providers_path();
    if (!path) return;
    std::unique_lock<std::mutex> lock;
    Memory& kept = memory(*path, lock);
    kept.last_good = switches;
    kept.problem.reset();
    kept.put_back.reset();
}

Status check_cli_providers_replaceable() {
    const auto path = QV_TRY(cli_providers_path());
    std::unique_lock<std::mutex> lock;
    (void)memory(path, lock);
    const FileRead read = read_switch_file(path);
    if (read.kind != FileRead::Kind::Damaged && read.kind != FileRead::Kind::Unreadable) return {};
    std::filesystem::path aside = path;
    aside += ".damaged";
    if (auto moved = base::move_aside_keeping_earlier(path, aside); !moved)
        return fail(Error::Kind::Io, path.filename().string() + " could not be read and could not be set aside (" +
                                         moved.error().message + "), so nothing was saved over it");
    return {};
}

std::optional<std::string> check_provider_switch(std::string_view provider) {
    const auto switches = read_cli_provider_switches();
    const auto it = switches.find(provider);
    const bool on = it != switches.end() ? it->second : provider == "claude_code";
    if (on) return std::nullopt;
    return std::string(provider) + " is switched off (Settings \u2192 Providers)";
}

}  // namespace quorvane::sdk
