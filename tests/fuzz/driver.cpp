// The main of a fuzz target where the compiler has no libFuzzer (GCC). It
// takes the part of libFuzzer's command line the tests and developers use:
//
//   fuzz_target [-max_total_time=S] [-timeout=S] [-runs=N] [-seed=N]
//               [-max_len=N] [-dict=FILE] [-artifact_prefix=P] DIR|FILE...
//
// With directories it reads every file in them as the seed corpus, runs each
// seed, then mutates inputs of the corpus (bit flips, byte and dictionary
// token inserts and overwrites, deletes, copies, splices of two inputs) until
// the time or the run count is spent. An input that reaches code no earlier
// input reached (edges from GCC's -fsanitize-coverage=trace-pc, with hit
// counts in buckets) joins the corpus, and is written to the first folder
// named. With files only, it runs each once (to reproduce a saved failure)
// and stops.
//
// A sanitizer report, a crash or an input that runs longer than -timeout
// saves that input as <artifact_prefix>crash-<hash> or timeout-<hash>, says
// so on stderr and ends the process with a non-zero status.
#include <sanitizer/common_interface_defs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// ---- Coverage ----

constexpr std::size_t kMapSize = 1 << 16;
std::uint8_t g_hits[kMapSize];     // this input's hit counts per edge slot
std::uint8_t g_seen[kMapSize];     // hit-count buckets seen by any input, one bit each
std::size_t g_seen_count = 0;      // bits set in g_seen
std::uintptr_t g_previous_pc = 0;  // edges are (previous block, this block)

std::uint8_t bucket_bit(std::uint8_t hits) {
    if (hits == 0) return 0;
    if (hits == 1) return 1;
    if (hits == 2) return 2;
    if (hits == 3) return 4;
    if (hits < 8) return 8;
    if (hits < 16) return 16;
    if (hits < 32) return 32;
    if (hits < 128) return 64;
    return 128;
}

// Folds this input's hits into what was seen; true when it reached something new.
bool merge_coverage() {
    bool fresh = false;
    for (std::size_t i = 0; i < kMapSize; ++i) {
        if (g_hits[i] == 0) continue;
        const std::uint8_t bit = bucket_bit(g_hits[i]);
        if (!(g_seen[i] & bit)) {
            g_seen[i] |= bit;
            ++g_seen_count;
            fresh = true;
        }
    }
    return fresh;
}

// ---- The input being run, for the failure paths ----

std::string g_artifact_prefix = "./";
const std::uint8_t* g_current = nullptr;
std::size_t g_current_size = 0;
std::atomic<std::int64_t> g_started_ns{0};  // 0 while no input runs
std::atomic<bool> g_reported{false};

std::uint64_t fnv1a(const std::uint8_t* data, std::size_t size) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

// Writes the running input to <prefix><kind>-<hash> and says where (once:
// a sanitizer's death path may follow the watchdog's).
void save_current(const char* kind) {
    if (g_reported.exchange(true) || !g_current) return;
    char name[4096];
    std::snprintf(name, sizeof name, "%s%s-%016llx", g_artifact_prefix.c_str(), kind,
                  static_cast<unsigned long long>(fnv1a(g_current, g_current_size)));
    std::FILE* f = std::fopen(name, "wb");
    if (f) {
        std::fwrite(g_current, 1, g_current_size, f);
        std::fclose(f);
    }
    std::fprintf(stderr, "==qv-fuzz== %s: input of %zu bytes saved to %s\n", kind, g_current_size, name);
    std::fprintf(stderr, "==qv-fuzz== run it again with: <target> %s\n", name);
}

void on_death() { save_current("crash"); }

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

void run_one(const Bytes& input) {
    // An exact-size copy, so a read one past the end is seen.
    auto* copy = new std::uint8_t[input.size() ? input.size() : 1];
    std::copy(input.begin(), input.end(), copy);
    g_current = copy;
    g_current_size = input.size();
    std::memset(g_hits, 0, sizeof g_hits);
    g_previous_pc = 0;
    g_started_ns.store(now_ns());
    LLVMFuzzerTestOneInput(copy, input.size());
    g_started_ns.store(0);
    g_current = nullptr;
    delete[] copy;
}

// ---- Options ----

struct Options {
    double max_total_time = 0;  // 0: no limit
    double timeout = 10;
    long long runs = -1;  // -1: no limit
    std::uint64_t seed = 0;
    std::size_t max_len = 4096;
    std::vector<std::string> dicts;
    std::vector<std::string> paths;
};

bool flag(std::string_view arg, std::string_view name, std::string& value) {
    if (arg.size() <= name.size() + 2 || arg.substr(1, name.size()) != name || arg[name.size() + 1] != '=')
        return false;
    value.assign(arg.substr(name.size() + 2));
    return true;
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string v;
        if (arg.empty() || arg[0] != '-')
            o.paths.emplace_back(arg);
        else if (flag(arg, "max_total_time", v))
            o.max_total_time = std::atof(v.c_str());
        else if (flag(arg, "timeout", v))
            o.timeout = std::atof(v.c_str());
        else if (flag(arg, "runs", v))
            o.runs = std::atoll(v.c_str());
        else if (flag(arg, "seed", v))
            o.seed = std::strtoull(v.c_str(), nullptr, 10);
        else if (flag(arg, "max_len", v))
            o.max_len = std::strtoull(v.c_str(), nullptr, 10);
        else if (flag(arg, "dict", v))
            o.dicts.push_back(v);
        else if (flag(arg, "artifact_prefix", v))
            g_artifact_prefix = v;
        else
            std::fprintf(stderr, "==qv-fuzz== ignoring flag %s\n", argv[i]);
    }
    return o;
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A dictionary in libFuzzer's form: one `"token"` or `name="token"` a line,
// with \\, \" and \xNN escapes; `#` starts a comment.
std::vector<Bytes> read_dictionary(const std::string& path) {
    std::vector<Bytes> tokens;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto open = line.find('"');
        const auto close = line.rfind('"');
        if (line.empty() || line[0] == '#' || open == std::string::npos || close <= open) continue;
        Bytes token;
        for (std::size_t i = open + 1; i < close; ++i) {
            if (line[i] == '\\' && i + 1 < close) {
                if (line[i + 1] == 'x' && i + 3 < close) {
                    token.push_back(static_cast<std::uint8_t>(std::stoi(line.substr(i + 2, 2), nullptr, 16)));
                    i += 3;
                } else {
                    token.push_back(static_cast<std::uint8_t>(line[++i]));
                }
            } else {
                token.push_back(static_cast<std::uint8_t>(line[i]));
            }
        }
        if (!token.empty()) tokens.push_back(std::move(token));
    }
    return tokens;
}

// An input that reached new code, into the output folder under its hash.
void save_input(const std::filesystem::path& dir, const Bytes& input) {
    char name[32];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(fnv1a(input.data(), input.size())));
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
}

// ---- Mutations ----

class Mutator {
public:
    Mutator(std::uint64_t seed, std::vector<Bytes> dictionary, std::size_t max_len)
        : rng_(seed), dictionary_(std::move(dictionary)), max_len_(max_len) {}

    Bytes mutate(const std::vector<Bytes>& corpus) {
        Bytes b = corpus[below(corpus.size())];
        const std::size_t steps = 1 + below(4);
        for (std::size_t s = 0; s < steps; ++s) step(b, corpus);
        if (b.size() > max_len_) b.resize(max_len_);
        return b;
    }

private:
    std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(rng_() % n) : 0; }

    void step(Bytes& b, const std::vector<Bytes>& corpus) {
        static constexpr std::uint8_t kInteresting[] = {0,   1,   0x7f, 0x80, 0xff, '\\', '"', '{', '}', '[', ']',
                                                        ',', ':', '0',  '9',  '-',  'e',  '.', 'u', ' ', '\n'};
        const std::size_t at = below(b.size() + 1);
        switch (below(9)) {
            case 0:  // flip a bit
                if (!b.empty()) b[below(b.size())] ^= static_cast<std::uint8_t>(1u << below(8));
                break;
            case 1:  // overwrite a byte
                if (!b.empty()) b[below(b.size())] = static_cast<std::uint8_t>(rng_());
                break;
            case 2:  // insert an interesting byte
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), kInteresting[below(std::size(kInteresting))]);
                break;
            case 3:  // delete a run
                if (at < b.size()) {
                    const std::size_t n = 1 + below(std::min<std::size_t>(b.size() - at, 16));
                    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at),
                            b.begin() + static_cast<std::ptrdiff_t>(at + n));
                }
                break;
            case 4:  // repeat a run in place
                if (at < b.size()) {
                    const std::size_t n = 1 + below(std::min<std::size_t>(b.size() - at, 32));
                    const Bytes run(b.begin() + static_cast<std::ptrdiff_t>(at),
                                    b.begin() + static_cast<std::ptrdiff_t>(at + n));
                    const std::size_t times = 1 + below(8);
                    for (std::size_t t = 0; t < times; ++t)
                        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), run.begin(), run.end());
                }
                break;
            case 5:
            case 6: {  // insert or overwrite with a dictionary token
                if (dictionary_.empty()) break;
                const Bytes& token = dictionary_[below(dictionary_.size())];
                if (below(2) == 0 || at + token.size() > b.size()) {
                    b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), token.begin(), token.end());
                } else {
                    std::copy(token.begin(), token.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
                }
                break;
            }
            case 7: {  // insert a piece of another input
                const Bytes& other = corpus[below(corpus.size())];
                if (other.empty()) break;
                const std::size_t from = below(other.size());
                const std::size_t n = 1 + below(std::min<std::size_t>(other.size() - from, 64));
                b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(from),
                         other.begin() + static_cast<std::ptrdiff_t>(from + n));
                break;
            }
            default: {  // splice: this input's start, another's end
                const Bytes& other = corpus[below(corpus.size())];
                const std::size_t from = below(other.size() + 1);
                b.resize(at);
                b.insert(b.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
            }
        }
    }

    std::mt19937_64 rng_;
    std::vector<Bytes> dictionary_;
    std::size_t max_len_;
};

// Ends the process when one input runs longer than the limit.
void watch(double timeout) {
    const auto limit = static_cast<std::int64_t>(timeout * 1e9);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::int64_t started = g_started_ns.load();
        if (started != 0 && now_ns() - started > limit) {
            std::fprintf(stderr, "==qv-fuzz== ERROR: an input ran longer than %g s (-timeout)\n", timeout);
            save_current("timeout");
            std::_Exit(70);
        }
    }
}

}  // namespace

// GCC's -fsanitize-coverage=trace-pc calls this at each basic block of the
// code under test (not of this file, which is built without it).
// Places are taken from the start of the program, so that a run with the
// same -seed meets the same edges wherever the program was loaded.
extern "C" char __executable_start;

extern "C" void __sanitizer_cov_trace_pc() {
    const auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) -
                    reinterpret_cast<std::uintptr_t>(&__executable_start);
    const std::size_t slot = ((pc >> 1) ^ g_previous_pc) & (kMapSize - 1);
    g_previous_pc = pc >> 2;
    if (g_hits[slot] != 255) ++g_hits[slot];
}

// UBSan's runtime is apart from ASan's (GCC), with a death callback of its
// own; this hook of its runs after each report, before it halts.
extern "C" void __ubsan_on_report() { save_current("crash"); }

extern "C" const char* __asan_default_options() { return "handle_abort=1:handle_sigill=1:detect_leaks=1"; }
extern "C" const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

int main(int argc, char** argv) {
    Options o = parse_options(argc, argv);
    __sanitizer_set_death_callback(on_death);
    std::thread(watch, o.timeout).detach();

    std::vector<Bytes> corpus;
    std::vector<std::filesystem::path> files;
    bool any_directory = false;
    std::filesystem::path output_dir;  // the first folder, as libFuzzer takes it
    for (const auto& p : o.paths) {
        if (std::filesystem::is_directory(p)) {
            if (!any_directory) output_dir = p;
            any_directory = true;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(p)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
        } else {
            files.emplace_back(p);
        }
    }
    std::sort(files.begin(), files.end());

    if (!any_directory) {
        // Reproduce: each file once.
        for (const auto& f : files) {
            std::fprintf(stderr, "Running: %s\n", f.c_str());
            run_one(read_file(f));
            std::fprintf(stderr, "Executed %s\n", f.c_str());
        }
        return 0;
    }

    if (o.seed == 0) o.seed = static_cast<std::uint64_t>(now_ns());
    std::fprintf(stderr, "==qv-fuzz== seed %llu, %zu seed inputs, -max_total_time=%g -timeout=%g\n",
                 static_cast<unsigned long long>(o.seed), files.size(), o.max_total_time, o.timeout);

    std::vector<Bytes> dictionary;
    for (const auto& d : o.dicts) {
        auto tokens = read_dictionary(d);
        dictionary.insert(dictionary.end(), tokens.begin(), tokens.end());
    }

    long long runs = 0;
    for (const auto& f : files) {
        Bytes input = read_file(f);
        if (input.size() > o.max_len) input.resize(o.max_len);
        run_one(input);
        ++runs;
        merge_coverage();
        corpus.push_back(std::move(input));
    }
    if (corpus.empty()) corpus.emplace_back();
    std::fprintf(stderr, "#%lld INITED cov: %zu corp: %zu\n", runs, g_seen_count, corpus.size());

    Mutator mutator(o.seed, std::move(dictionary), o.max_len);
    const auto start = Clock::now();
    auto last_report = start;
    const auto out_of_time = [&] {
        return o.max_total_time > 0 && std::chrono::duration<double>(Clock::now() - start).count() >= o.max_total_time;
    };
    while ((o.runs < 0 || runs < o.runs) && !out_of_time()) {
        Bytes input = mutator.mutate(corpus);
        run_one(input);
        ++runs;
        if (merge_coverage()) {
            if (!output_dir.empty()) save_input(output_dir, input);
            corpus.push_back(std::move(input));
        }
        if (Clock::now() - last_report > std::chrono::seconds(5)) {
            last_report = Clock::now();
            const double secs = std::chrono::duration<double>(last_report - start).count();
            std::fprintf(stderr, "#%lld pulse cov: %zu corp: %zu exec/s: %.0f\n", runs, g_seen_count, corpus.size(),
                         runs / std::max(secs, 1e-9));
        }
    }
    const double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::fprintf(stderr, "#%lld DONE cov: %zu corp: %zu exec/s: %.0f\n", runs, g_seen_count, corpus.size(),
                 runs / std::max(secs, 1e-9));
    std::fprintf(stderr, "Done %lld runs in %.0f second(s)\n", runs, secs);
    return 0;
}
