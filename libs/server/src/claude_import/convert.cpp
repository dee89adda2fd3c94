// The walk of one transcript, and in import mode its conversion into the
// studio's messages.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"
#include "quorvane/server/claude_import/transcript.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using Kind = TranscriptEntry::Kind;

constexpr std::string_view kUnfinishedTool =
    "No result was recorded \u2014 the session moved on before this tool finished.";

// A missing member or one of another type counts as false, even the string "true".
bool is_true(const json& value, const char* name) {
    auto it = value.find(name);
    return it != value.end() && it->is_boolean() && it->get<bool>();
}

// An empty string is treated like a missing one, so callers can go straight to their fallback.
std::optional<std::string> nonempty_string(const json& value, const char* name) {
    auto it = value.find(name);
    if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

// Returns a pointer into value, valid as long as value lives and is not changed. Anything but an
// object gives null, so nested lookups need no type check of their own.
const json* member(const json& value, const char* name) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(name);
    return it == value.end() ? nullptr : &*it;
}

// Token counts that are missing or not whole numbers, such as "12" or 12.5, add 0 to the sums.
std::int64_t int64_member(const json& usage, const char* name) {
    const json* v = member(usage, name);
    if (v == nullptr) return 0;
    if (v->is_number_integer()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
        const auto u = v->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(INT64_MAX) ? 0 : static_cast<std::int64_t>(u);
    }
    return 0;
}

// A text joined onto a message's text member: the old text, the separator and
// the addition, or the addition alone when the member holds no text yet.
void append_to(json& message, const char* field, std::string_view separator, const std::string& addition) {
    auto it = message.find(field);
    if (it != message.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
        *it = it->get<std::string>() + std::string(separator) + addition;
    } else {
        message[field] = addition;
    }
}

// Flattens a tool result to one string. Array pieces are joined by newlines, so a text "a"
// followed by an image gives "a", a line break and "[image]". Pieces of unknown type are kept as
// JSON instead of being dropped.
std::string tool_output(const json& block) {
    const json* content = member(block, "content");
    if (content == nullptr || content->is_null()) return {};
    if (content->is_string()) return content->get<std::string>();
    if (!content->is_array()) return content->dump();
    std::string out;
    bool first = true;
    for (const auto& piece : *content) {
        if (!first) out += '\n';
        first = false;
        const json* type = member(piece, "type");
        if (type != nullptr && *type == "text") {
            const json* text = member(piece, "text");
            if (text != nullptr && text->is_string()) out += text->get<std::string>();
        } else if (type != nullptr && *type == "image") {
            out += "[image]";
        } else {
            out += piece.dump();
        }
    }
    return out;
}

// Builds a reading from transcript entries. handle must get them in file order, since each entry
// is placed by the run, turn and pending tools open at that point; finish is called once at the
// end and moves the result out. Open items are held as indexes into reading_.messages, because
// appending may reallocate the vector and would break pointers; for the same reason messages are
// only appended, not removed. Without import mode no messages are built, and just the title,
// times, prompt count and similar facts are gathered.
class Walk {
public:
    Walk(std::string session_id, bool import_mode) : import_mode_(import_mode) {
        reading_.session_id = std::move(session_id);
    }

    void handle(TranscriptEntry& entry);
    TranscriptReading finish();

private:
    // Token sums for the open run. counted is the number of assistant messages that contributed,
    // which separates "no usage seen" from a real sum of zero.
    struct RunUsage {
        std::optional<std::string> model;
        std::int64_t counted = 0;
        std::int64_t input = 0, output = 0, cache_read = 0, cache_creation = 0;
    };

    std::int64_t last_or_zero() const { return last_.value_or(0); }
    // The fallback id comes from the entry's place in the walk: the third counted entry of session
    // s1 becomes "s1:r3". Reading the same file again with the same options gives the same ids,
    // which lets a repeated import recognise stored messages.
    std::string entry_id(const json& value) const {
        if (auto uuid = nonempty_string(value, "uuid")) return *uuid;
        return reading_.session_id + ":r" + std::to_string(entries_);
    }
    std::int64_t entry_time(const json& value);
    void user_entry(const json& value, std::int64_t at);
    void queued_entry(const json& value, std::int64_t at);
    void assistant_entry(const json& value, std::int64_t at);
    void system_entry(const json& value, std::int64_t at);
    void offer_prompt(const CollectedContent& content, const json& value, std::int64_t at, bool queued);
    void pair_tool_results(const json& content);
    void close_turn() { turn_.reset(); }
    void ensure_turn(const std::string& id, std::int64_t at);
    void close_run(std::int64_t at);
    void close_run_failing_pending_tools(std::int64_t at);

    bool import_mode_;
    TranscriptReading reading_;
    std::uint64_t entries_ = 0;
    std::optional<std::string> version_;
    std::optional<std::int64_t> first_, last_;
    std::optional<std::string> ai_title_, custom_title_, summary_, first_prompt_;

    std::optional<std::size_t> turn_;  // index of the open assistant turn
    std::optional<std::size_t> run_;   // index of the open run's run_start
    // The id of the prompt that opened the run; the run's start and end messages derive their ids
    // from it.
    std::string run_prompt_id_;
    RunUsage usage_;
    std::optional<std::string> stop_reason_;
    bool model_noted_ = false;
    // Maps a tool id to the index of its tool_call message while no result has arrived.
    std::unordered_map<std::string, std::size_t> pending_tools_;
    // Kept across runs, so a message id adds its usage once in the whole transcript.
    std::unordered_set<std::string> counted_ids_;
};

// Returns the entry's time and also widens the first and last time of the transcript. A missing,
// unreadable or non-positive stamp changes neither and yields the latest time known so far, or 0
// if there is none.
std::int64_t Walk::entry_time(const json& value) {
    if (const json* stamp = member(value, "timestamp"); stamp != nullptr && stamp->is_string()) {
        auto ms = base::parse_rfc3339_millis(stamp->get_ref<const std::string&>());
        if (ms && *ms > 0) {
            first_ = first_ ? std::min(*first_, *ms) : *ms;
            last_ = last_ ? std::max(*last_, *ms) : *ms;
            return *ms;
        }
    }
    return last_or_zero();
}

void Walk::handle(TranscriptEntry& entry) {
    switch (entry.kind) {
        // Later titles replace earlier ones of the same kind. Title entries return before the
        // counter below, so they do not shift the fallback ids.
        case Kind::AiTitle: ai_title_ = std::move(entry.title); return;
        case Kind::CustomTitle: custom_title_ = std::move(entry.title); return;
        case Kind::Summary: summary_ = std::move(entry.title); return;
        default: break;
    }
    const json& value = entry.value;
    // Counted before the sidechain check, so skipped sidechain entries still take up a number.
    ++entries_;
    if (!reading_.cwd) reading_.cwd = nonempty_string(value, "cwd");
    if (!version_) version_ = nonempty_string(value, "version");
    // Sidechain entries leave before entry_time and so do not stretch the time range, though they
    // can still supply the cwd and version above.
    if (entry.kind != Kind::System && is_true(value, "isSidechain")) return;
    const std::int64_t at = entry_time(value);
    switch (entry.kind) {
        case Kind::User: user_entry(value, at); break;
        // A queued prompt takes the latest time seen, its own included: stamped 90 after an entry
        // at 100, it is placed at 100.
        case Kind::QueuedCommand: queued_entry(value, last_or_zero()); break;
        case Kind::Assistant: assistant_entry(value, at); break;
        case Kind::System:
            if (import_mode_) system_entry(value, at);
            break;
        default: break;
    }
}

void Walk::user_entry(const json& value, std::int64_t at) {
    const json* message = member(value, "message");
    const json* content = message ? member(*message, "content") : nullptr;
    if (content == nullptr) return;
    CollectedContent collected;
    collect_content(*content, collected);
    // Results are paired before the isMeta check, so a meta entry can still deliver them. This
    // must also come before offer_prompt, which marks every tool still pending as failed.
    if (import_mode_) pair_tool_results(*content);
    if (is_true(value, "isMeta")) return;
    offer_prompt(collected, value, at, false);
}

// The const lookup below does not create a missing key, so the entry has to carry "attachment".
// Commands in a mode other than "prompt" are ignored.
void Walk::queued_entry(const json& value, std::int64_t at) {
    const json& attachment = value["attachment"];
    const json* mode = member(attachment, "commandMode");
    const json* prompt = member(attachment, "prompt");
    if (mode == nullptr || *mode != "prompt" || prompt == nullptr) return;
    CollectedContent collected;
    collect_content(*prompt, collected);
    offer_prompt(collected, value, at, true);
}

void Walk::pair_tool_results(const json& content) {
    if (!content.is_array()) return;
    for (const auto& block : content) {
        const json* type = member(block, "type");
        const json* id = member(block, "tool_use_id");
        if (type == nullptr || *type != "tool_result" || id == nullptr || !id->is_string()) continue;
        auto pending = pending_tools_.find(id->get<std::string>());
        // Results for unknown tools are skipped, and so is a second result for the same tool, as
        // the first one removes the pending entry.
        if (pending == pending_tools_.end()) continue;
        json& call = reading_.messages[pending->second];
        pending_tools_.erase(pending);
        call["output"] = tool_output(block);
        call["status"] = is_true(block, "is_error") ? "error" : "done";
    }
}

// Counts a prompt and, in import mode, closes the running run and opens a new one. Content that
// accepted_prompt turns down returns early and leaves the open run as it is.
void Walk::offer_prompt(const CollectedContent& content, const json& value, std::int64_t at, bool queued) {
    auto prompt = accepted_prompt(content.texts, !content.images.empty());
    if (!prompt) return;
    const std::string id = entry_id(value);
    // A queued prompt can arrive while tools are still working, so their calls stay pending and
    // may get a result later. An ordinary prompt means the session has moved on, so they are
    // failed.
    if (queued) {
        close_run(at);
    } else {
        close_run_failing_pending_tools(at);
    }
    ++reading_.prompts;
    // The count and first prompt are recorded in both modes, as the title may be drawn from the
    // first prompt.
    if (!first_prompt_) first_prompt_ = prompt->text;
    if (!import_mode_) return;

    json user = {{"id", id}, {"kind", "user_prompt"}, {"timestamp", at}, {"text", prompt->text}};
    if (!content.images.empty()) user["images"] = content.images;
    if (prompt->command) {
        user["attachedCommands"] = json::array(
            {{{"name", *prompt->command}, {"description", ""}, {"body", ""}, {"scope", "user"}, {"kind", "command"}}});
    }
    reading_.messages.push_back(std::move(user));
    // The model is not known yet; assistant_entry fills both model fields through run_ once a
    // reply names one. runId is the same for all runs of the session, so runs are told apart by
    // the message id.
    reading_.messages.push_back({{"id", id + ":run_start"},
                                 {"kind", "run_start"},
                                 {"timestamp", at},
                                 {"runId", reading_.session_id},
                                 {"provider", "claude_code"},
                                 {"model", nullptr},
                                 {"sdkModel", nullptr},
                                 {"cwd", reading_.cwd ? json(*reading_.cwd) : json(nullptr)},
                                 {"cliVersion", version_ ? json(*version_) : json(nullptr)}});
    run_ = reading_.messages.size() - 1;
    run_prompt_id_ = id;
    stop_reason_.reset();
    usage_ = RunUsage{};
    model_noted_ = false;
}

// Text and thinking share one assistant_turn, across entries too, until a tool call or the end of
// the run closes it. The turn keeps the id and time of the block that opened it; later arguments
// are ignored.
void Walk::ensure_turn(const std::string& id, std::int64_t at) {
    if (turn_) return;
    reading_.messages.push_back(
        {{"id", id}, {"kind", "assistant_turn"}, {"timestamp", at}, {"text", ""}, {"provider", "claude_code"}});
    turn_ = reading_.messages.size() - 1;
}

void Walk::assistant_entry(const json& value, std::int64_t at) {
    const json* message = member(value, "message");
    static const json kEmpty = json::object();
    // A missing or malformed message acts as an empty object, so the lookups below simply find
    // nothing.
    const json& msg = message && message->is_object() ? *message : kEmpty;
    const json* model_member = member(msg, "model");
    const std::string model = model_member && model_member->is_string() ? model_member->get<std::string>() : "";
    const json* blocks = member(msg, "content");
    const std::string u = entry_id(value);

    // API errors recorded as assistant replies become an error notice. They return before the
    // model, stop reason and usage are touched, so they don't distort the run's figures.
    if (is_true(value, "isApiErrorMessage") || model == "<synthetic>") {
        if (!import_mode_ || blocks == nullptr || !blocks->is_array()) return;
        std::string text;
        bool first = true;
        for (const auto& block : *blocks) {
            const json* type = member(block, "type");
            const json* t = member(block, "text");
            if (type == nullptr || *type != "text" || t == nullptr || !t->is_string()) continue;
            if (!first) text += '\n';
            first = false;
            text += t->get<std::string>();
        }
        const std::string trimmed(base::trim_unicode_whitespace(text));
        if (!trimmed.empty()) {
            reading_.messages.push_back({{"id", u},
                                         {"kind", "system_notice"},
                                         {"timestamp", at},
                                         {"level", "error"},
                                         {"title", "API error"},
                                         {"text", trimmed}});
        }
        return;
    }
    if (!import_mode_) return;
    // The last stop reason seen in the run is the one its run_end reports.
    if (const json* stop = member(msg, "stop_reason"); stop && stop->is_string())
        stop_reason_ = stop->get<std::string>();
    const json* usage = member(msg, "usage");
    // One message can be spread over several entries that repeat its usage: three entries with id
    // m1 and 100 input tokens add 100, not 300. The insert is the last condition, so an entry
    // without usage does not mark the id as counted.
    const json* message_id = member(msg, "id");
    if (usage != nullptr && message_id != nullptr && message_id->is_string() &&
        counted_ids_.insert(message_id->get<std::string>()).second) {
        ++usage_.counted;
        usage_.input += int64_member(*usage, "input_tokens");
        usage_.output += int64_member(*usage, "output_tokens");
        usage_.cache_read += int64_member(*usage, "cache_read_input_tokens");
        usage_.cache_creation += int64_member(*usage, "cache_creation_input_tokens");
        if (!model.empty()) usage_.model = model;
    }
    // The first model named after a prompt goes into run_start, while usage_.model above follows
    // the last counted message.
    if (!model.empty() && !model_noted_) {
        model_noted_ = true;
        if (run_) {
            reading_.messages[*run_]["model"] = model;
            reading_.messages[*run_]["sdkModel"] = model;
        }
    }
    if (blocks == nullptr || !blocks->is_array()) return;
    for (std::size_t i = 0; i < blocks->size(); ++i) {
        const json& block = (*blocks)[i];
        // The first block keeps the entry's id and later ones add their index, so with id u the
        // third block is "u:2". Skipped blocks use up an index too, which keeps the ids
        // independent of what is skipped.
        const std::string e = i == 0 ? u : u + ":" + std::to_string(i);
        const json* type = member(block, "type");
        if (type == nullptr || !type->is_string()) continue;
        if (*type == "text") {
            const json* text = member(block, "text");
            if (text == nullptr || !text->is_string() || text->get_ref<const std::string&>().empty()) continue;
            ensure_turn(e, at);
            append_to(reading_.messages[*turn_], "text", "", text->get<std::string>());
        } else if (*type == "thinking") {
            const json* thinking = member(block, "thinking");
            if (thinking == nullptr || !thinking->is_string() ||
                base::trim_unicode_whitespace(thinking->get_ref<const std::string&>()).empty())
                continue;
            ensure_turn(e, at);
            append_to(reading_.messages[*turn_], "reasoning", "\n\n", thinking->get<std::string>());
        } else if (*type == "tool_use") {
            // Closing the turn makes text after the call start a new assistant_turn, so the
            // messages keep the order of the blocks.
            close_turn();
            const std::string tool_id = nonempty_string(block, "id").value_or(e);
            const json* name = member(block, "name");
            const json* input = member(block, "input");
            // An input that is not an object is wrapped, so 5 becomes {"value": 5} and the stored
            // input is an object in each case.
            json call_input = input == nullptr ? json::object() : input->is_object() ? *input : json{{"value", *input}};
            reading_.messages.push_back({{"id", e},
                                         {"kind", "tool_call"},
                                         {"timestamp", at},
                                         {"toolId", tool_id},
                                         {"name", name && name->is_string() ? name->get<std::string>() : "tool"},
                                         {"input", std::move(call_input)},
                                         {"status", "running"}});
            pending_tools_[tool_id] = reading_.messages.size() - 1;
        }
    }
}

// Turns a few known subtypes into notices. Other subtypes and blank texts leave no message.
void Walk::system_entry(const json& value, std::int64_t at) {
    const json* subtype = member(value, "subtype");
    const std::string kind = subtype && subtype->is_string() ? subtype->get<std::string>() : "";
    std::string text;
    bool api_error = false;
    if (kind == "model_refusal_fallback" || kind == "model_consent_fallback" || kind == "informational") {
        const json* content = member(value, "content");
        text = content && content->is_string() ? content->get<std::string>() : "";
    } else if (kind == "api_error") {
        api_error = true;
        text = "API error";
        if (const json* error = member(value, "error")) {
            // "formatted" wins over "message" whenever it is present; if it is not a string, the
            // generic text is used.
            if (const json* formatted = member(*error, "formatted")) {
                text = formatted->is_string() ? formatted->get<std::string>() : "API error";
            } else if (const json* message = member(*error, "message"); message && message->is_string()) {
                text = message->get<std::string>();
            }
        }
    } else {
        return;
    }
    const std::string trimmed(base::trim_unicode_whitespace(text));
    if (trimmed.empty()) return;
    const json* level = member(value, "level");
    // Levels other than "warning" and "error" are stored as "info".
    const std::string word =
        level && level->is_string() && (*level == "warning" || *level == "error") ? level->get<std::string>() : "info";
    json notice = {
        {"id", entry_id(value)}, {"kind", "system_notice"}, {"timestamp", at}, {"level", word}, {"text", trimmed}};
    if (api_error) notice["title"] = "API error";
    reading_.messages.push_back(std::move(notice));
}

// Ends the open turn and, if a run is open, appends its run_end. Resetting run_ keeps a second
// call from adding another end. Pending tools are not touched here.
void Walk::close_run(std::int64_t at) {
    close_turn();
    if (!run_) return;
    json end = {{"id", run_prompt_id_ + ":run_end"}, {"kind", "run_end"}, {"timestamp", at}, {"reason", "completed"}};
    if (stop_reason_) end["stopReason"] = *stop_reason_;
    // Without a counted message the usage is left out, so a run of unknown cost does not look like
    // one that used zero tokens.
    if (usage_.counted > 0) {
        end["usage"] = {{"inputTokens", usage_.input},
                        {"outputTokens", usage_.output},
                        {"cacheReadInputTokens", usage_.cache_read},
                        {"cacheCreationInputTokens", usage_.cache_creation},
                        {"costUsd", nullptr},
                        {"model", usage_.model ? json(*usage_.model) : json(nullptr)}};
    }
    reading_.messages.push_back(std::move(end));
    run_.reset();
    usage_ = RunUsage{};
}

// The pending calls may stem from an earlier run that a queued prompt closed. Each one updates its
// own message, so the order of the map has no effect.
void Walk::close_run_failing_pending_tools(std::int64_t at) {
    for (const auto& [id, index] : pending_tools_) {
        reading_.messages[index]["status"] = "error";
        reading_.messages[index]["output"] = std::string(kUnfinishedTool);
    }
    pending_tools_.clear();
    close_run(at);
}

// In import mode the end of the file closes the last run like a new prompt would, so no tool stays
// pending.
TranscriptReading Walk::finish() {
    if (import_mode_) close_run_failing_pending_tools(last_or_zero());
    reading_.first_ts_ms = first_.value_or(0);
    reading_.last_ts_ms = last_.value_or(0);
    std::optional<std::string> drawn = first_prompt_ ? title_from_prompt(*first_prompt_) : std::nullopt;
    // The title given by the user comes first, then the generated one, the summary, one drawn from
    // the first prompt, and last a fixed text.
    reading_.title = custom_title_ ? *custom_title_
                     : ai_title_   ? *ai_title_
                     : summary_    ? *summary_
                     : drawn       ? *drawn
                                   : std::string("Claude Code session");
    return std::move(reading_);
}

}  // namespace

Result<TranscriptReading> read_transcript(const stdfs::path& path, bool import_mode, bool skip_sdk_entries) {
    // The stem is the session id, so "abc.jsonl" gives "abc". It becomes part of JSON message ids
    // and therefore has to be valid UTF-8.
    const std::string stem = path.has_filename() ? path.stem().string() : std::string();
    if (stem.empty() || !base::is_valid_utf8(stem))
        return fail(Error::Kind::InvalidInput, "transcript has no file stem");
    struct stat st {};
    // Size and time are taken before the file is opened. Lines appended during the read then leave
    // the file differing from the recorded state, instead of being recorded as already read.
    if (::stat(path.c_str(), &st) != 0) return fail(Error::Kind::Io, std::strerror(errno));
    auto reader = QV_TRY(TranscriptReader::open(path));
    Walk walk(stem, import_mode);
    while (auto entry = reader.next()) {
        // Title entries are exempt from the filter, so a skipped session can still be named.
        // Filtered entries do not reach the walk and so do not count towards fallback ids.
        if (skip_sdk_entries && entry->kind != Kind::AiTitle && entry->kind != Kind::CustomTitle &&
            entry->kind != Kind::Summary) {
            const json* point = member(entry->value, "entrypoint");
            if (point != nullptr && *point == "sdk-ts") continue;
        }
        walk.handle(*entry);
    }
    auto reading = walk.finish();
    reading.size = static_cast<std::int64_t>(st.st_size);
    // Seconds and nanoseconds are joined into one number, so 5 s and 7 ns give 5000000007. Times
    // before 1970 become 0.
    reading.mtime_ns =
        std::max<std::int64_t>(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec, 0);
    return reading;
}

}  // namespace quorvane::server
