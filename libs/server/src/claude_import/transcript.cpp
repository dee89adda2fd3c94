/*
 * Finds transcript folders, relates them to a project, and turns the lines of a transcript into
 * typed entries and prompts. list_transcript_folders works from the top down: it lists the files
 * of each folder, has folder_cwd look for a working directory in the newest ones, and ranks the
 * folder by its relation to the project. Reading goes through TranscriptReader, which feeds line
 * after line to transcript_entry_of_line and passes over those that yield no entry.
 * collect_content, accepted_prompt and title_from_prompt are separate steps that turn message
 * content into texts and images, a prompt, and a short title.
 */
#include "quorvane/server/claude_import/transcript.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "quorvane/base/json.hpp"
#include "quorvane/base/paths.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/base/time.hpp"

namespace quorvane::server {

namespace {

namespace stdfs = std::filesystem;
using Kind = TranscriptEntry::Kind;

constexpr std::size_t kReadBufferBytes = 1 << 20;
constexpr std::size_t kCwdFiles = 3;
// Counts entries returned by the reader, not raw lines: skipped lines use up nothing. With
// kCwdFiles, folder_cwd looks at no more than 3 * 64 = 192 entries per folder.
constexpr std::size_t kCwdEntries = 64;
constexpr std::size_t kAttachmentWindow = 160;
constexpr std::size_t kTitleChars = 80;

// Lines of these kinds never matter here and can be large: they are skipped
// on their raw bytes, before any parse.
constexpr std::array<std::string_view, 8> kSkippedKinds{
    "last-prompt",           "atis-latch",         "queue-operation", "mode", "permission-mode",
    "file-history-snapshot", "file-history-delta", "bridge-session"};

std::int64_t mtime_ns_of(const struct stat& st) {
    const std::int64_t ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    // Times before 1970 would be negative and are raised to 0.
    return std::max<std::int64_t>(ns, 0);
}

// A shortcut that works only when type is the first member and is written without spaces. A line
// in another layout is parsed in full and then dropped by transcript_entry_of_line, which knows
// none of these kinds.
bool quick_skip(std::string_view line) {
    constexpr std::string_view kOpening = R"({"type":")";
    if (!line.starts_with(kOpening)) return false;
    const std::string_view rest = line.substr(kOpening.size());
    return std::ranges::any_of(kSkippedKinds, [&](std::string_view kind) {
        // The quote after the name makes the match exact, so "mode" does not also catch a kind
        // such as "model". The size test comes first to keep the index within the line.
        return rest.starts_with(kind) && rest.size() > kind.size() && rest[kind.size()] == '"';
    });
}

// Looks at the first kAttachmentWindow bytes only, so that a large attachment can be dropped
// unparsed. If the key does not show up there, the line passes, and transcript_entry_of_line
// checks the attachment type again after parsing.
bool attachment_refused(std::string_view line) {
    const std::string_view head = line.substr(0, std::min(line.size(), kAttachmentWindow));
    if (head.find(R"("attachment":)") == std::string_view::npos) return false;
    return head.find(R"("attachment":{"type":"queued_command")") == std::string_view::npos;
}

std::optional<std::string> trimmed_member(const nlohmann::json& value, const char* name) {
    auto it = value.find(name);
    if (it == value.end() || !it->is_string()) return std::nullopt;
    std::string_view trimmed = base::trim_unicode_whitespace(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> nonempty_string(const nlohmann::json& value, const char* name) {
    auto it = value.find(name);
    if (it == value.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
}

// Paths as canonical forms when both can be made so, else as given.
std::pair<stdfs::path, stdfs::path> comparable(const stdfs::path& a, const stdfs::path& b) {
    // Canonical form resolves symbolic links and needs the path to exist. If one side fails, both
    // stay as given, because a resolved path set against an unresolved one could differ for the
    // same place.
    std::error_code ea, eb;
    stdfs::path ca = stdfs::canonical(a, ea);
    stdfs::path cb = stdfs::canonical(b, eb);
    if (ea || eb) return {a, b};
    return {ca, cb};
}

// Compares whole path components, not characters: /a/b/c lies within /a/b, but /a/bc does not.
bool lies_within(const stdfs::path& inner, const stdfs::path& outer) {
    auto [in, out] = comparable(inner, outer);
    auto i = in.begin();
    for (auto o = out.begin(); o != out.end(); ++o, ++i) {
        if (o->empty()) continue;  // a trailing separator
        if (i == in.end() || *i != *o) return false;
    }
    // Something must be left over after the outer path is used up, so a canonical path does not
    // lie within itself.
    return i != in.end();
}

}  // namespace

// Accepts both shapes of message content, a plain string or an array of blocks, and ignores
// anything else. Results are appended in block order and out is not cleared, so one collector can
// gather several messages.
void collect_content(const nlohmann::json& content, CollectedContent& out) {
    if (content.is_string()) {
        out.texts.push_back(content.get<std::string>());
        return;
    }
    if (!content.is_array()) return;
    for (const auto& block : content) {
        if (!block.is_object()) continue;
        auto type = block.find("type");
        if (type == block.end() || !type->is_string()) continue;
        if (*type == "text") {
            auto text = block.find("text");
            if (text != block.end() && text->is_string()) out.texts.push_back(text->get<std::string>());
        } else if (*type == "image") {
            auto source = block.find("source");
            if (source != block.end() && source->is_object()) {
                auto data = source->find("data");
                // An image whose source has no string under data adds nothing. If just the media
                // type is missing or not a string, the image is kept as image/png.
                if (data != source->end() && data->is_string()) {
                    auto media = source->find("media_type");
                    out.images.push_back(
                        {{"data", *data},
                         {"mime_type", media != source->end() && media->is_string() ? media->get<std::string>()
                                                                                    : std::string("image/png")}});
                }
            }
        }
    }
}

namespace {

std::string strip_reminders(std::string text) {
    constexpr std::string_view kOpen = "<system-reminder>";
    constexpr std::string_view kClose = "</system-reminder>";
    std::size_t at = 0;
    while ((at = text.find(kOpen, at)) != std::string::npos) {
        const std::size_t close = text.find(kClose, at + kOpen.size());
        if (close == std::string::npos) {
            // A reminder that is never closed takes the rest of the text with it.
            text.erase(at);
            break;
        }
        // The search position stays where it is, so a reminder that directly follows the removed
        // one is found next. "a<system-reminder>x</system-reminder>b" becomes "ab".
        text.erase(at, close + kClose.size() - at);
    }
    return text;
}

// Takes the first opening mark and the first closing mark after it. The result is a view into text
// and lives no longer than that; a missing mark gives nullopt, while an empty body gives an empty
// view.
std::optional<std::string_view> between(std::string_view text, std::string_view open, std::string_view close) {
    const std::size_t start = text.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t from = start + open.size();
    const std::size_t end = text.find(close, from);
    if (end == std::string_view::npos) return std::nullopt;
    return text.substr(from, end - from);
}

}  // namespace

std::string_view to_string(FolderRelation relation) {
    switch (relation) {
        case FolderRelation::Exact: return "exact";
        case FolderRelation::Inside: return "inside";
        case FolderRelation::Unrelated: break;
    }
    return "unrelated";
}

void to_json(base::OrderedJson& out, const TranscriptFolder& folder) {
    out = base::OrderedJson::object();
    out["dir"] = folder.dir;
    out["name"] = folder.name;
    // A missing cwd is written as null, so the key is there in either case.
    out["cwd"] = folder.cwd ? base::OrderedJson(*folder.cwd) : base::OrderedJson(nullptr);
    out["sessions"] = folder.sessions;
    out["bytes"] = folder.bytes;
    out["newest_at_ms"] = folder.newest_at_ms;
    out["matches_project"] = folder.relation == FolderRelation::Exact;
    out["relation"] = to_string(folder.relation);
}

Result<stdfs::path> claude_projects_dir() {
    // The variable wins if it is set, not empty and valid UTF-8; otherwise it is passed over
    // without an error and the home directory is used. Whether the folder exists shows only when
    // it is listed.
    if (const char* set = std::getenv("CLAUDE_PROJECTS_DIR");
        set != nullptr && *set != '\0' && base::is_valid_utf8(set))
        return stdfs::path(set);
    const auto home = home_dir();
    if (!home) return fail(Error::Kind::Io, "Cannot determine home directory");
    return *home / ".claude" / "projects";
}

// Keeps ASCII letters and digits and turns every other character into one dash, however many bytes
// it has: "/srv/my app" gives "-srv-my-app". The mapping cannot be reversed, since /a/b and /a-b
// both give "-a-b".
std::string claude_folder_name(const stdfs::path& project) {
    const std::string text = base::utf8_lossy(project.string());
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        char32_t scalar = 0;
        // A step of at least one byte keeps the loop moving even if no sequence length is
        // reported.
        const std::size_t length = std::max<std::size_t>(1, base::utf8_sequence_at(text, i, scalar));
        const char c = text[i];
        const bool keep = length == 1 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
        out.push_back(keep ? c : '-');
        i += length;
    }
    return out;
}

Result<std::vector<TranscriptFile>> list_transcript_files(const stdfs::path& folder) {
    std::error_code ec;
    stdfs::directory_iterator it(folder, ec);
    if (ec) return fail(Error::Kind::Io, ec.message());
    std::vector<TranscriptFile> files;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        // An error partway through ends the listing but keeps the files found so far; only a
        // folder that cannot be opened is reported as an error.
        if (ec) break;
        const stdfs::path& path = it->path();
        if (path.extension() != ".jsonl") continue;
        const std::string stem = path.stem().string();
        if (stem.empty() || !base::is_valid_utf8(stem)) continue;
        struct stat st {};
        // lstat does not follow symbolic links, so a linked transcript is skipped along with
        // directories and other special files.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        files.push_back({path, stem, mtime_ns_of(st), static_cast<std::uint64_t>(st.st_size)});
    }
    // Newest first. folder_cwd relies on this order to try the latest files, and
    // list_transcript_folders takes the newest time from the front.
    std::ranges::stable_sort(files, [](const auto& a, const auto& b) { return a.mtime_ns > b.mtime_ns; });
    return files;
}

std::optional<std::string> folder_cwd(const stdfs::path& folder) {
    auto files = list_transcript_files(folder);
    if (!files) return std::nullopt;
    const std::size_t count = std::min(files->size(), kCwdFiles);
    for (std::size_t i = 0; i < count; ++i) {
        auto reader = TranscriptReader::open((*files)[i].path);
        if (!reader) continue;
        for (std::size_t n = 0; n < kCwdEntries; ++n) {
            auto entry = reader->next();
            if (!entry) break;
            // Title entries carry no value and queued commands are not asked for a cwd, yet both
            // count towards kCwdEntries.
            if (entry->kind != Kind::User && entry->kind != Kind::Assistant && entry->kind != Kind::System) continue;
            if (auto cwd = nonempty_string(entry->value, "cwd")) return cwd;
        }
    }
    return std::nullopt;
}

bool folder_matches_project(const stdfs::path& folder, const std::optional<std::string>& cwd,
                            const stdfs::path& project) {
    // The name test comes first and needs no file access. The cwd is compared only when the name
    // differs, with links resolved where both paths exist.
    if (folder.filename().string() == claude_folder_name(project)) return true;
    if (!cwd) return false;
    auto [a, b] = comparable(stdfs::path(*cwd), project);
    return a == b;
}

Result<std::vector<TranscriptFolder>> list_transcript_folders(const stdfs::path& projects_dir,
                                                              const std::optional<stdfs::path>& project) {
    std::error_code ec;
    stdfs::directory_iterator it(projects_dir, ec);
    if (ec) return fail(Error::Kind::Io, ec.message());
    std::vector<TranscriptFolder> folders;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code kind_error;
        if (!stdfs::is_directory(it->path(), kind_error)) continue;
        auto files = list_transcript_files(it->path());
        // Folders that cannot be listed or hold no transcripts are left out, which also makes the
        // front() below valid.
        if (!files || files->empty()) continue;
        TranscriptFolder folder;
        folder.dir = base::utf8_lossy(it->path().string());
        folder.name = base::utf8_lossy(it->path().filename().string());
        folder.cwd = folder_cwd(it->path());
        folder.sessions = files->size();
        for (const auto& file : *files) folder.bytes += file.size;
        folder.newest_at_ms = files->front().mtime_ns / 1'000'000;
        if (project) {
            if (folder_matches_project(it->path(), folder.cwd, *project)) {
                folder.relation = FolderRelation::Exact;
            } else if (!folder.cwd) {
                // Without a cwd the name is all there is to go by. Project /srv/app gives the
                // prefix "-srv-app-", which a folder named "-srv-app-web" has. Once a cwd is
                // known, it decides instead.
                if (folder.name.starts_with(claude_folder_name(*project) + "-"))
                    folder.relation = FolderRelation::Inside;
            } else if (lies_within(stdfs::path(*folder.cwd), *project)) {
                folder.relation = FolderRelation::Inside;
            }
        }
        folders.push_back(std::move(folder));
    }
    std::ranges::stable_sort(folders, [](const auto& a, const auto& b) {
        // Ranks by the numeric order of the FolderRelation members, so changing their order in the
        // enum changes this list. Within one relation the newest folder comes first.
        if (a.relation != b.relation) return static_cast<int>(a.relation) < static_cast<int>(b.relation);
        return a.newest_at_ms > b.newest_at_ms;
    });
    return folders;
}

Result<TranscriptReader> TranscriptReader::open(const stdfs::path& path) {
    TranscriptReader reader;
    reader.buffer_ = std::make_unique<char[]>(kReadBufferBytes);
    reader.in_ = std::make_unique<std::ifstream>();
    // The buffer is set before the file is opened, since the standard library may ignore it
    // afterwards. The stream keeps a bare pointer to it, so buffer_ must live as long as in_;
    // being on the heap, it stays in place when the reader is moved.
    reader.in_->rdbuf()->pubsetbuf(reader.buffer_.get(), kReadBufferBytes);
    reader.in_->open(path, std::ios::binary);
    if (!reader.in_->is_open())
        return fail(Error::Kind::Io, "cannot open the transcript: " + std::string(std::strerror(errno)));
    return reader;
}

// Lines that give no entry are passed over, so nullopt means that the input has ended or can no
// longer be read, not that a line was bad. A reader that has been moved from has no stream and
// gives nullopt too.
std::optional<TranscriptEntry> TranscriptReader::next() {
    std::string line;
    line.reserve(64 * 1024);
    while (in_ && std::getline(*in_, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (line.empty()) continue;
        if (auto entry = transcript_entry_of_line(line)) return entry;
    }
    return std::nullopt;
}

std::optional<TranscriptEntry> transcript_entry_of_line(std::string_view line) {
    // The raw checks come before the UTF-8 check and the parse, so that unwanted large lines cost
    // little.
    if (line.empty() || quick_skip(line) || attachment_refused(line)) return std::nullopt;
    if (!base::is_valid_utf8(line)) return std::nullopt;
    auto parsed = base::parse_json(line);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto type = parsed->find("type");
    if (type == parsed->end() || !type->is_string()) return std::nullopt;
    const std::string& word = type->get_ref<const std::string&>();
    TranscriptEntry entry;
    if (word == "user") {
        entry.kind = Kind::User;
    } else if (word == "attachment") {
        // The contains tests must come first, because operator[] on a JSON object that is not
        // const would insert a missing key.
        const auto* kind = parsed->contains("attachment") && (*parsed)["attachment"].is_object() &&
                                   (*parsed)["attachment"].contains("type")
                               ? &(*parsed)["attachment"]["type"]
                               : nullptr;
        if (kind == nullptr || !kind->is_string() || *kind != "queued_command") return std::nullopt;
        entry.kind = Kind::QueuedCommand;
    } else if (word == "assistant") {
        entry.kind = Kind::Assistant;
    } else if (word == "system") {
        entry.kind = Kind::System;
    } else {
        const char* member = word == "ai-title"       ? "aiTitle"
                             : word == "custom-title" ? "customTitle"
                             : word == "summary"      ? "summary"
                                                      : nullptr;
        if (member == nullptr) return std::nullopt;
        // For the three title kinds only kind and title are filled in, and value stays unset. A
        // title that is missing, not a string or only whitespace yields no entry.
        auto title = trimmed_member(*parsed, member);
        if (!title) return std::nullopt;
        entry.kind = word == "ai-title" ? Kind::AiTitle : word == "custom-title" ? Kind::CustomTitle : Kind::Summary;
        entry.title = std::move(*title);
        return entry;
    }
    // The move comes last because type and word refer into parsed.
    entry.value = std::move(*parsed);
    return entry;
}

// Joins the texts with newlines, removes reminders, and then decides whether a real prompt is
// left. nullopt means the message does not count as a prompt.
std::optional<AcceptedPrompt> accepted_prompt(const std::vector<std::string>& texts, bool has_images) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += texts[i];
    }
    if (joined.find("<system-reminder>") != std::string::npos) joined = strip_reminders(std::move(joined));
    const std::string_view text = base::trim_unicode_whitespace(joined);
    // With no text left, images alone still make a prompt, one with empty text.
    if (text.empty()) return has_images ? std::optional(AcceptedPrompt{}) : std::nullopt;
    // These marks count only at the start of the trimmed text, so a prompt that quotes one further
    // on is accepted. The first has no closing bracket and so also matches a tag with attributes.
    for (std::string_view refused : {"<task-notification", "<local-command-stdout>", "<local-command-caveat>"}) {
        if (text.starts_with(refused)) return std::nullopt;
    }
    if (text.starts_with("<command-")) {
        auto name = between(text, "<command-name>", "</command-name>");
        std::string_view command = name ? base::trim_unicode_whitespace(*name) : std::string_view();
        while (command.starts_with('/')) command.remove_prefix(1);
        if (command.empty()) return AcceptedPrompt{std::string(text), std::nullopt};
        auto args = between(text, "<command-args>", "</command-args>");
        const std::string_view arguments = args ? base::trim_unicode_whitespace(*args) : std::string_view();
        // The arguments become the prompt and the command is kept beside it: name "/review" with
        // arguments "src" gives prompt "src" and command "review". Without arguments the prompt is
        // "/review". If no name can be found, the raw text was already returned above with no
        // command.
        std::string prompt = arguments.empty() ? "/" + std::string(command) : std::string(arguments);
        return AcceptedPrompt{std::move(prompt), std::string(command)};
    }
    return AcceptedPrompt{std::string(text), std::nullopt};
}

// Uses the first line that has any words and reduces each run of whitespace to one space; text
// without words gives nullopt.
std::optional<std::string> title_from_prompt(std::string_view text) {
    for (std::string_view line : base::split_lines(text)) {
        const auto words = base::split_unicode_whitespace(line);
        if (words.empty()) continue;
        std::string joined;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i > 0) joined += ' ';
            joined += words[i];
        }
        // The limit counts characters, not bytes, and includes the ellipsis: 80 characters stay
        // whole, while 81 are cut to 79 plus the ellipsis, which makes 80 again.
        if (base::char_count(joined) > kTitleChars) {
            return std::string(base::truncate_chars(joined, kTitleChars - 1)) + "\u2026";
        }
        return joined;
    }
    return std::nullopt;
}

}  // namespace quorvane::server
