// parse_file and its reading and tree steps.
#include "quorvane/core/index/parser.hpp"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <time.h>

#include <fmt/format.h>

#include "index/c_macro_words.hpp"
#include "index/long_initializers.hpp"
#include "index/parser_receivers.hpp"
#include "index/parser_steps.hpp"
#include "quorvane/base/child_process.hpp"
#include "quorvane/base/hash.hpp"
#include "quorvane/core/path.hpp"
#include "quorvane/languages/display_helpers.hpp"

namespace quorvane::core {
namespace {

std::string system_error_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

constexpr const char* kNotARegularFile = "Not a regular file";

// Reads at most `limit` bytes; fewer only at the end of the file.
// Reads at most `limit` bytes. The buffer starts at the size the file had
// when it was looked at (plus one byte, to notice growth) and grows only when
// more arrives, so small files never pay for a buffer of the whole cap.
Result<std::string> read_up_to(int fd, std::size_t limit, std::size_t size_hint) {
    std::string out;
    out.resize(std::min(limit, size_hint + 1));
    std::size_t filled = 0;
    while (filled < limit) {
        if (filled == out.size()) out.resize(std::min(limit, std::max<std::size_t>(out.size() * 2, 4096)));
        const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(io_error(system_error_text(errno)));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    out.resize(filled);
    out.shrink_to_fit();
    return out;
}

ParsedFile without_language(const std::filesystem::path& path, std::int64_t mtime) {
    ParsedFile file;
    file.path = path_text(path);
    file.mtime = mtime;
    return file;
}

}  // namespace

std::string file_extension(const std::filesystem::path& path) {
    const std::string name = path.filename().native();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string extension = name.substr(dot + 1);
    return base::is_valid_utf8(extension) ? extension : std::string();
}

std::int64_t file_mtime_seconds(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

namespace {

// What is read of one file: from its handle, so that its kind, time and bytes
// are those of the one file opened below the root.
Result<std::optional<SourceFile>> read_opened_source(int fd, const struct stat& st, std::string_view extension,
                                                     const LanguageRegistry& registry) {
    if (!S_ISREG(st.st_mode)) return fail(io_error(kNotARegularFile));
    if (static_cast<std::uint64_t>(st.st_size) > kMaxSourceFileBytes) return std::optional<SourceFile>();
    // One byte past the cap tells a file that grew since the metadata read.
    auto content = read_up_to(fd, kMaxSourceFileBytes + 1, static_cast<std::size_t>(st.st_size));
    if (!content) return std::unexpected(content.error());
    if (content->size() > kMaxSourceFileBytes || !base::is_valid_utf8(*content)) {
        return std::optional<SourceFile>();
    }
    const LanguageEntry* entry = registry.detect(extension, *content);
    if (entry == nullptr) return std::optional<SourceFile>();
    return std::optional<SourceFile>(SourceFile{std::move(*content), entry});
}

std::int64_t mtime_of(const struct stat& st) {
    return st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

// Without blocking: opening a named pipe waits for a writer otherwise.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY;

}  // namespace

Result<std::optional<SourceFile>> read_source_file(const SourceRoot& root, const std::filesystem::path& path,
                                                   std::string_view extension, const LanguageRegistry& registry) {
    const base::Fd fd = QV_TRY(root.open_or_fail(path, kReadFlags));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(io_error(system_error_text(errno)));
    return read_opened_source(fd.get(), st, extension, registry);
}

Result<ParsedFile> parse_file(const SourceRoot& root, const std::filesystem::path& path,
                              const LanguageRegistry& registry) {
    // Only regular files below the root enter the index, those without a
    // language too; a file without one that is not there is still a result.
    const std::string extension = file_extension(path);
    const bool has_language = !registry.for_extension(extension).empty();
    auto fd = root.open_file(path, has_language ? kReadFlags : O_PATH);
    if (!fd) {
        if (!has_language && fd.error() == ENOENT) return without_language(path, 0);
        return fail(io_error(system_error_text(fd.error())));
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return fail(io_error(system_error_text(errno)));
    if (!S_ISREG(st.st_mode)) return fail(io_error(kNotARegularFile));
    const std::int64_t mtime = mtime_of(st);
    if (!has_language) return without_language(path, mtime);
    auto source = read_opened_source(fd->get(), st, extension, registry);
    if (!source) return std::unexpected(source.error());
    if (!source->has_value()) return without_language(path, mtime);
    SourceFile& file = **source;
    auto parsed = parse_source(file.content, *file.entry);
    if (!parsed) return std::unexpected(parsed.error());

    ParsedFile result = without_language(path, mtime);
    result.language = file.entry->name;
    result.hash = base::blake3_hex(file.content);
    result.content = std::move(file.content);
    result.symbols = std::move(parsed->symbols);
    result.parents = std::move(parsed->parents);
    result.relations = std::move(parsed->relations);
    result.diagnostics = std::move(parsed->diagnostics);
    result.imports = std::move(parsed->imports);
    result.language_version = file.entry->version;
    return result;
}

namespace {

// Parsing takes 1-6 MB a second of a thread's processor time here, up to
// four rounds for C; the budget allows 500 KB a second and a tenth of a
// second more. A 150 KB number table the grammar reads through its error
// recovery takes 7 s.
constexpr std::int64_t kBudgetBaseNs = 100'000'000;
constexpr std::int64_t kBudgetNsPerByte = 2'000;

std::int64_t clock_now_ns(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The thread's processor clock is a system call each time; the monotonic
// clock is read in user space.
std::int64_t thread_cpu_now_ns() { return clock_now_ns(CLOCK_THREAD_CPUTIME_ID); }
std::int64_t monotonic_now_ns() { return clock_now_ns(CLOCK_MONOTONIC); }

std::optional<std::int64_t> deadline_after(const std::optional<std::int64_t>& budget_ns) {
    if (!budget_ns) return std::nullopt;
    return thread_cpu_now_ns() + *budget_ns;
}

// The tree of `content`, with the rounds that blank C's attribute-like
// macros; none when the deadline comes first.
Result<std::optional<std::pair<Tree, std::string>>> parse_rounds(std::string_view content, const LanguageEntry& entry,
                                                                 std::optional<std::int64_t> deadline_ns) {
    const bool c_family = entry.name == "c" || entry.name == "cpp";
    // The words before a type that can only be macros go first: the grammar
    // would read each through its error recovery.
    std::string blanked = c_family ? blank_c_leading_macro_words(content, entry.grammar) : std::string();
    auto first = QV_TRY(parse_tree_until(blanked.empty() ? content : std::string_view(blanked), entry, deadline_ns));
    if (!first) return std::nullopt;
    Tree tree = std::move(*first);
    if (c_family) {
        // Parse again without the attribute-like macros the grammar took for
        // declarators; the text read from the tree stays the file's own, as
        // every offset is kept. A word can hide the next one, so a few rounds.
        for (int round = 0; round < 3 && ts_node_has_error(ts_tree_root_node(tree.get())); ++round) {
            std::string next = blank_c_macro_words(ts_tree_root_node(tree.get()),
                                                   blanked.empty() ? content : std::string_view(blanked));
            if (next.empty()) break;
            auto again = QV_TRY(parse_tree_until(next, entry, deadline_ns));
            if (!again) return std::nullopt;
            tree = std::move(*again);
            blanked = std::move(next);
        }
    }
    return std::optional<std::pair<Tree, std::string>>(std::pair(std::move(tree), std::move(blanked)));
}

// `content` with each CR that no LF follows made an LF; empty when it has
// none (nearly every file).
std::string lone_crs_as_lfs(std::string_view content) {
    std::string out;
    for (std::size_t at = content.find('\r'); at != std::string_view::npos; at = content.find('\r', at + 1)) {
        if (at + 1 < content.size() && content[at + 1] == '\n') continue;
        if (out.empty()) out.assign(content);
        out[at] = '\n';
    }
    return out;
}

}  // namespace

ParseBudget ParseBudget::for_size(std::size_t bytes) {
    const std::int64_t ns = kBudgetBaseNs + kBudgetNsPerByte * static_cast<std::int64_t>(bytes);
    return ParseBudget{ns, ns};
}

Result<ParsedSource> parse_source(std::string_view content, const LanguageEntry& entry) {
    return parse_source(content, entry, ParseBudget::for_size(content.size()));
}

Result<ParsedSource> parse_source(std::string_view content, const LanguageEntry& entry, const ParseBudget& budget) {
    // The tree's rows and columns are the lines an editor shows: a lone CR
    // (an old Mac file) ends a line there as an LF does, but tree-sitter
    // counts LFs only. The tree is made of a copy with each lone CR an LF,
    // every offset kept; the text read from it stays the file's own.
    const std::string lines_at_lf = lone_crs_as_lfs(content);
    const std::string_view parse_text = lines_at_lf.empty() ? content : std::string_view(lines_at_lf);
    auto parsed = QV_TRY(parse_rounds(parse_text, entry, deadline_after(budget.full_ns)));
    std::size_t tables_left_out = 0;
    if (!parsed) {
        // Past the budget: the file without the contents of its long
        // initializer tables, and past that too, the file whole.
        const std::string lighter = blank_long_initializers(parse_text, tables_left_out);
        if (tables_left_out > 0) parsed = QV_TRY(parse_rounds(lighter, entry, deadline_after(budget.lighter_ns)));
        if (!parsed) {
            tables_left_out = 0;
            parsed = QV_TRY(parse_rounds(parse_text, entry, std::nullopt));
        }
    }
    const TSNode root = ts_tree_root_node(parsed->first.get());

    ParsedSource out;
    out.imports = collect_import_bindings(root, content, entry);
    auto found = extract_symbols_and_relations(root, content, entry, out.imports);
    if (!found) return std::unexpected(found.error());
    out.symbols = std::move(found->symbols);
    out.parents = assign_parents(out.symbols, entry);
    out.relations = std::move(found->relations);
    assign_relation_sources(out.symbols, out.relations);
    if (entry.name == "css") {
        auto extras = css_animation_relations(out.symbols);
        out.relations.insert(out.relations.end(), std::make_move_iterator(extras.begin()),
                             std::make_move_iterator(extras.end()));
    }
    fold_head_elements(out.symbols, out.parents, out.relations, entry.fold_rules);
    if (entry.name == "c" || entry.name == "cpp") out.imports = include_bindings(out.symbols);
    if (entry.report_syntax_errors) collect_syntax_errors(root, entry, content, out.diagnostics);
    if (tables_left_out > 0) {
        out.tables_left_out = tables_left_out;
        ParsedDiagnostic note;
        note.severity = "warning";
        note.message = fmt::format(
            "The parse went past its time budget; the file was read without the contents of its {} long "
            "initializer table{}, so references inside {} are not indexed",
            tables_left_out, tables_left_out == 1 ? "" : "s", tables_left_out == 1 ? "it" : "them");
        note.line_start = 1;
        note.line_end = 1;
        out.diagnostics.insert(out.diagnostics.begin(), std::move(note));
    }
    return out;
}

Result<Tree> parse_tree(std::string_view content, const LanguageEntry& entry) {
    auto tree = QV_TRY(parse_tree_until(content, entry, std::nullopt));
    if (!tree) return fail(parse_error("Failed to parse file"));
    return std::move(*tree);
}

Result<std::optional<Tree>> parse_tree_until(std::string_view content, const LanguageEntry& entry,
                                             std::optional<std::int64_t> deadline_ns) {
    // One parser per thread, reused: parsers are not shareable, but cheap to keep.
    thread_local std::unique_ptr<TSParser, void (*)(TSParser*)> parser(ts_parser_new(), ts_parser_delete);
    ts_parser_reset(parser.get());
    if (!ts_parser_set_language(parser.get(), entry.grammar)) {
        const std::uint32_t abi = entry.grammar ? ts_language_abi_version(entry.grammar) : 0;
        return fail(
            parse_error(fmt::format("Failed to set language: Incompatible language version {}. Expected minimum {}, "
                                    "maximum {}",
                                    abi, TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION, TREE_SITTER_LANGUAGE_VERSION)));
    }
    TSTree* tree = nullptr;
    if (!deadline_ns) {
        tree =
            ts_parser_parse_string(parser.get(), nullptr, content.data(), static_cast<std::uint32_t>(content.size()));
        if (tree == nullptr) return fail(parse_error("Failed to parse file"));
    } else {
        // The budget is the thread's processor time, which never runs ahead
        // of the wall clock: until the wall clock reaches the time the budget
        // would end at were the thread never off its core, the processor
        // clock need not be read (tree-sitter asks every hundred steps or so,
        // and reading it each time cost a fiftieth of a large build).
        struct Text {
            std::string_view content;
            std::int64_t deadline_ns;       // on the thread's processor clock
            std::int64_t wall_deadline_ns;  // on the monotonic clock
        } text{content, *deadline_ns, monotonic_now_ns() + (*deadline_ns - thread_cpu_now_ns())};
        TSInput input{};
        input.payload = &text;
        input.encoding = TSInputEncodingUTF8;
        input.read = [](void* payload, std::uint32_t byte, TSPoint, std::uint32_t* bytes_read) -> const char* {
            const auto& t = *static_cast<const Text*>(payload);
            if (byte >= t.content.size()) {
                *bytes_read = 0;
                return "";
            }
            *bytes_read = static_cast<std::uint32_t>(t.content.size() - byte);
            return t.content.data() + byte;
        };
        TSParseOptions options{};
        options.payload = &text;
        // True stops the parse.
        options.progress_callback = [](TSParseState* state) {
            auto& t = *static_cast<Text*>(state->payload);
            const std::int64_t wall = monotonic_now_ns();
            if (wall < t.wall_deadline_ns) return false;
            const std::int64_t cpu = thread_cpu_now_ns();
            if (cpu >= t.deadline_ns) return true;
            t.wall_deadline_ns = wall + (t.deadline_ns - cpu);
            return false;
        };
        tree = ts_parser_parse_with_options(parser.get(), nullptr, input, options);
        // A stopped parse would resume where it stopped; the next one starts anew.
        if (tree == nullptr) {
            ts_parser_reset(parser.get());
            return std::optional<Tree>();
        }
    }
    return std::optional<Tree>(Tree(tree, ts_tree_delete));
}

}  // namespace quorvane::core
