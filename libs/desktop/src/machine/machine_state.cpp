/*
 * Builds the machine monitor's JSON sample from the proc, sys and etc trees under a configurable
 * root, plus nvidia-smi. Usage percentages are differences between two readings, so the sampler
 * keeps the previous tick counts and process table and replaces them on each refresh. Its
 * constructor takes the first baseline, and take_sample reads again, subtracts and assembles the
 * answer. MachineState creates the sampler on demand and guards it with a mutex. A source that
 * cannot be read mostly becomes a null or a missing entry, so one absent sensor does not cost the
 * whole sample.
 */
#include "quorvane/desktop/machine/machine_state.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <deque>
#include <limits>
#include <set>

#include "quorvane/base/child_process.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::desktop::machine {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Requests closer together than this get the previous sample, which also keeps the tick
// differences from being taken over a tiny interval.
constexpr auto kCacheFor = std::chrono::milliseconds(200);
constexpr auto kNvidiaDeadline = std::chrono::milliseconds(1500);

// Drops the error detail: callers treat an unreadable file as a figure this machine does not
// offer.
std::optional<std::string> read_text(const fs::path& path) {
    auto text = base::read_file(path, 1u << 20);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// Files under sys end in a newline, which would otherwise end up in labels and break comparisons
// such as the one with "Battery".
std::optional<std::string> read_trimmed(const fs::path& path) {
    auto text = read_text(path);
    if (!text) return std::nullopt;
    return std::string(base::trim_ascii_whitespace(*text));
}

// Accepts a number only when it fills the whole field: " 45\n" gives 45, while "45 %" and "[N/A]"
// give none. from_chars refuses a leading plus, so one is removed first. It does accept "nan" and
// "inf", so the result may be non-finite and later steps have to cope with that.
std::optional<double> parse_number(std::string_view text) {
    text = base::trim_ascii_whitespace(text);
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> read_number(const fs::path& path) {
    auto text = read_text(path);
    if (!text) return std::nullopt;
    return parse_number(*text);
}

// A 32-bit figure as the page reads it: the shortest decimal form of the
// float (87.3, not 87.30000305), null when it is not finite.
Json f32_json(float value) {
    if (!std::isfinite(value)) return nullptr;
    // The shortest form of a float fits easily in 32 characters, so the to_chars result needs no
    // error check.
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double wide = 0;
    std::from_chars(buffer, written.ptr, wide);
    return wide;
}

// Converts without the undefined behaviour of an out-of-range cast: NaN and negatives become 0,
// too large values become the maximum of T. For 64 bits the maximum rounds up to 2^64 as a double,
// so the comparison has to be >= for the cast below to stay in range.
template <typename T>
T saturate(double value) {
    if (std::isnan(value) || value <= 0) return 0;
    if (value >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(value);
}

// Entries of a folder sorted by name, so sensors and batteries come in a
// fixed order.
std::vector<fs::path> sorted_entries(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    // The error_code overloads keep a missing folder from throwing; it simply yields no entries.
    // An error midway ends the walk and keeps what was found so far.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

// The number after `prefix` in a name like "temp3_input" / "thermal_zone2".
std::optional<unsigned> number_after(std::string_view name, std::string_view prefix, std::string_view suffix) {
    // The length test demands at least one character between prefix and suffix, so "temp_input" is
    // refused and the substr length below cannot wrap.
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size())
        return std::nullopt;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Everything between the two must be digits: "temp3_input" gives 3, but "temp3x_input" gives
    // none.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// ---- processor ---------------------------------------------------------------

struct CpuFacts {
    std::optional<std::string> name;
    // Stays empty when cpuinfo has no usable core ids; the page then gets null instead of a guess
    // from the thread count.
    std::optional<std::uint64_t> cores;
    // Never 0 after read_cpuinfo, because take_sample divides by it.
    std::uint64_t threads = 1;
};

// Counts threads by "processor" lines and physical cores by distinct (physical id, core id) pairs.
// Core ids repeat between packages: two packages with ids 0 to 3 give 8 pairs, while the ids alone
// would give 4. Two threads of one core share a pair and count once.
CpuFacts read_cpuinfo(const fs::path& root) {
    CpuFacts facts;
    const auto text = read_text(root / "proc/cpuinfo");
    if (!text) return facts;
    std::uint64_t processors = 0;
    std::set<std::pair<std::string, std::string>> cores;
    std::optional<std::string> physical;
    for (const std::string_view line : base::split_lines(*text)) {
        const auto colon = line.find(':');
        // A line without a colon, such as the blank one between processor blocks, ends the block;
        // forgetting the package id keeps it from pairing with the next block's core id.
        if (colon == std::string_view::npos) {
            physical.reset();
            continue;
        }
        const std::string_view key = base::trim_ascii_whitespace(line.substr(0, colon));
        const std::string value(base::trim_ascii_whitespace(line.substr(colon + 1)));
        if (key == "processor") {
            ++processors;
            physical.reset();
        } else if (key == "model name" && !facts.name) {
            facts.name = value;
        } else if (key == "physical id") {
            // Has to be seen before the block's "core id" line, which is ignored while no package
            // is known.
            physical = value;
        } else if (key == "core id" && physical) {
            cores.emplace(*physical, value);
        }
    }
    facts.threads = std::max<std::uint64_t>(processors, 1);
    // A model name without any processor entry is not reported.
    if (processors == 0) facts.name.reset();
    if (!cores.empty()) facts.cores = cores.size();
    return facts;
}

// (busy, total) ticks of the whole machine from the first line of proc/stat.
std::optional<std::pair<std::uint64_t, std::uint64_t>> read_cpu_ticks(const fs::path& root) {
    const auto text = read_text(root / "proc/stat");
    if (!text) return std::nullopt;
    const auto lines = base::split_lines(*text);
    const auto fields = base::split_unicode_whitespace(lines.empty() ? std::string_view() : lines.front());
    // The summary line is named exactly "cpu"; "cpu0" and the like are single processors. Five
    // fields are the name and the four counters up to idle.
    if (fields.size() < 5 || fields[0] != "cpu") return std::nullopt;
    std::uint64_t total = 0, idle = 0;
    // user nice system idle iowait irq softirq steal (guest time is inside user).
    for (std::size_t i = 1; i < fields.size() && i <= 8; ++i) {
        std::uint64_t v = 0;
        std::from_chars(fields[i].data(), fields[i].data() + fields[i].size(), v);
        total += v;
        if (i == 4 || i == 5) idle += v;
    }
    return std::pair{total - idle, total};
}

// ---- processes -------------------------------------------------------------------

std::map<pid_t, ProcessFigures> read_processes(const fs::path& root) {
    static const long page = sysconf(_SC_PAGESIZE);
    std::map<pid_t, ProcessFigures> out;
    std::error_code ec;
    for (fs::directory_iterator it(root / "proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        pid_t pid = 0;
        const auto [ptr, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        // Only all-digit names are processes; this skips entries such as "meminfo" and "self".
        if (error != std::errc() || ptr != name.data() + name.size()) continue;
        const auto stat = read_text(it->path() / "stat");
        if (!stat) continue;  // ended meanwhile
        // The name in parentheses may hold anything, ")" included: the fields
        // start after the last ")".
        const auto close = stat->rfind(')');
        if (close == std::string::npos) continue;
        // Counting starts behind the name, so index 0 is the state, 1 the parent, 11 utime and 12
        // stime. "7 (a) b) S 1 ..." still gives parent 1.
        const auto fields = base::split_unicode_whitespace(std::string_view(*stat).substr(close + 1));
        // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
        if (fields.size() < 13) continue;
        ProcessFigures figures;
        std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), figures.parent);
        std::uint64_t utime = 0, stime = 0;
        std::from_chars(fields[11].data(), fields[11].data() + fields[11].size(), utime);
        std::from_chars(fields[12].data(), fields[12].data() + fields[12].size(), stime);
        figures.cpu_ticks = utime + stime;
        // An unreadable statm leaves the process in the table, since its parent link and ticks are
        // still needed.
        if (const auto statm = read_text(it->path() / "statm")) {
            const auto pages = base::split_unicode_whitespace(*statm);
            std::uint64_t resident = 0;
            // The second statm column is the resident size in pages: 2560 pages of 4096 bytes are
            // 10485760 bytes.
            if (pages.size() >= 2) std::from_chars(pages[1].data(), pages[1].data() + pages[1].size(), resident);
            figures.resident_bytes = resident * static_cast<std::uint64_t>(page);
        }
        out.emplace(pid, figures);
    }
    return out;
}

// The own process and every descendant, each once even where reused ids make
// the parent links loop.
std::vector<pid_t> process_tree(const std::map<pid_t, ProcessFigures>& table, pid_t own) {
    std::multimap<pid_t, pid_t> children;
    // Parent 0 means no parent in this table, so such processes are not listed as anyone's
    // children.
    for (const auto& [pid, figures] : table)
        if (figures.parent != 0) children.emplace(figures.parent, pid);
    std::vector<pid_t> tree{own};
    std::set<pid_t> seen{own};
    // The vector is list and queue in one: children are appended while the loop runs, so it must
    // go by index and re-read size(), as push_back may invalidate iterators. With 10 as own
    // process, 11 and 12 its children and 13 a child of 11, the order is 10, 11, 12, 13.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const auto [first, last] = children.equal_range(tree[i]);
        for (auto it = first; it != last; ++it)
            if (seen.insert(it->second).second) tree.push_back(it->second);
    }
    return tree;
}

// ---- temperatures ------------------------------------------------------------

std::vector<SensorReading> read_sensors(const fs::path& root) {
    std::vector<SensorReading> out;
    for (const fs::path& hwmon : sorted_entries(root / "sys/class/hwmon")) {
        // The chip name opens the label because classify often recognises a sensor by it alone;
        // "nvme Composite" is a disk only through its first word.
        const std::string name = read_trimmed(hwmon / "name").value_or(hwmon.filename().string());
        std::vector<std::pair<unsigned, fs::path>> inputs;
        for (const fs::path& entry : sorted_entries(hwmon))
            if (auto n = number_after(entry.filename().string(), "temp", "_input")) inputs.emplace_back(*n, entry);
        // Sorting by number puts temp2 before temp10, which the order by name does not.
        std::sort(inputs.begin(), inputs.end());
        for (const auto& [n, input] : inputs) {
            const auto millis = read_number(input);
            if (!millis) continue;
            const auto label = read_trimmed(hwmon / ("temp" + std::to_string(n) + "_label"));
            out.push_back(
                {name + " " + (label ? *label : "temp" + std::to_string(n)), static_cast<float>(*millis / 1000.0)});
        }
    }
    std::vector<std::pair<unsigned, fs::path>> zones;
    for (const fs::path& entry : sorted_entries(root / "sys/class/thermal"))
        if (auto n = number_after(entry.filename().string(), "thermal_zone", "")) zones.emplace_back(*n, entry);
    std::sort(zones.begin(), zones.end());
    for (const auto& [n, zone] : zones) {
        const auto millis = read_number(zone / "temp");
        const auto type = read_trimmed(zone / "type");
        // A zone's type is its only label, so a zone without one is left out.
        if (millis && type) out.push_back({*type, static_cast<float>(*millis / 1000.0)});
    }
    return out;
}

// A plain substring search; the words are lower case, so the label has to be lowered beforehand.
bool contains_any(std::string_view label, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view w) { return label.find(w) != std::string_view::npos; });
}

// The order fixes both the indexes classify returns and the order of the readings in the answer,
// so the two must change together.
constexpr std::array<std::string_view, 6> kKinds{"cpu", "gpu", "disk", "wifi", "battery", "board"};

// The kind (index into kKinds) and rank of a label, or none.
std::optional<std::pair<std::size_t, int>> classify(std::string_view label) {
    if (contains_any(label, {"package", "tctl", "tdie"})) return std::pair{std::size_t{0}, 2};
    if (contains_any(label, {"amdgpu", "nouveau", "radeon", "gpu"}))
        return std::pair{std::size_t{1}, contains_any(label, {"edge", "junction", "die"}) ? 2 : 1};
    if (contains_any(label, {"coretemp", "k10temp", "cpu", "core ", "soc", "zenpower"}))
        return std::pair{std::size_t{0}, 1};
    if (contains_any(label, {"nvme", "ssd", "nand", "drive", "disk", "hdd", "sata"}))
        return std::pair{std::size_t{2}, 1};
    if (contains_any(label, {"iwlwifi", "wifi", "wlan", "mt76", "ath1", "brcm"})) return std::pair{std::size_t{3}, 1};
    if (contains_any(label, {"bat", "gas gauge"})) return std::pair{std::size_t{4}, 1};
    if (contains_any(label, {"acpitz", "pch", "board", "ambient", "thermal zone", "chipset"}))
        return std::pair{std::size_t{5}, 1};
    return std::nullopt;
}

// ---- nvidia-smi ------------------------------------------------------------------

std::optional<NvidiaLine> run_nvidia_smi() {
    base::CommandOptions options;
    // With no input to wait for, the child cannot block on the terminal or use up the parent's
    // stdin.
    options.spawn.stdin_mode = base::Stdio::Null;
    options.timeout = kNvidiaDeadline;
    options.max_output_bytes = 1u << 20;
    auto ran = base::run_command(
        {"nvidia-smi", "--query-gpu=name,utilization.gpu,temperature.gpu,clocks.sm,memory.used,memory.total",
         "--format=csv,noheader,nounits"},
        options);
    if (!ran || ran->timed_out || !ran->status.success() || ran->stdout_text.empty()) return std::nullopt;
    return parse_nvidia_line(ran->stdout_text);
}

// ---- battery -------------------------------------------------------------------------

std::optional<Json> read_battery(const fs::path& root) {
    for (const fs::path& supply : sorted_entries(root / "sys/class/power_supply")) {
        if (read_trimmed(supply / "type") != "Battery") continue;
        auto now = read_number(supply / "energy_now");
        auto full = read_number(supply / "energy_full");
        auto rate = read_number(supply / "power_now");
        // The three figures are swapped together, because energy goes with power and charge with
        // current. Mixing the two sets would make the divisions below meaningless, while within
        // either set stored amount over rate gives hours.
        if (!now || !full) {
            now = read_number(supply / "charge_now");
            full = read_number(supply / "charge_full");
            rate = read_number(supply / "current_now");
        }
        // A full figure of 0 or less would break the division for the percentage.
        if (!now || !full || *full <= 0) return std::nullopt;
        const std::string status = read_trimmed(supply / "status").value_or("");
        std::string state = "unknown";
        if (status == "Charging")
            state = "charging";
        else if (status == "Discharging")
            state = "discharging";
        else if (status == "Full")
            state = "full";
        else if (*now <= 0)
            state = "empty";
        // Hours left at the present rate; only a figure the facility would
        // give (non-zero rate, not past ten days to empty or ten hours to full).
        std::optional<double> seconds;
        // Some drivers report the rate as negative while discharging, so only its size counts. A
        // missing rate becomes 0, which leaves the time unknown.
        const double power = rate ? std::abs(*rate) : 0.0;
        if (power > 0 && state == "discharging") {
            // With 30 left at a rate of 10 this is 3 hours, 10800 seconds, and the page gets 180
            // minutes.
            const double s = *now / power * 3600.0;
            if (s <= 10.0 * 24 * 3600) seconds = s;
        } else if (power > 0 && state == "charging") {
            // Charging counts only the missing part: 30 of 50 at a rate of 10 takes 7200 seconds.
            // A battery reading above its full figure gives 0 rather than a negative time.
            const double s = std::max(*full - *now, 0.0) / power * 3600.0;
            if (s <= 10.0 * 3600) seconds = s;
        }
        Json battery = Json::object();
        // Clamped because the present figure can exceed the full one on a real battery; 51 of 50
        // is shown as 100 percent.
        const float fraction = static_cast<float>(std::clamp(*now / *full, 0.0, 1.0));
        battery["percent"] = f32_json(std::clamp(fraction * 100.0f, 0.0f, 100.0f));
        battery["state"] = state;
        battery["minutesLeft"] = seconds ? Json(saturate<std::uint32_t>(std::floor(*seconds / 60.0))) : Json(nullptr);
        return battery;
    }
    return std::nullopt;
}

// Family and architecture are fixed when the program is built; name and kernel are read from the
// root and become null when absent.
Json read_os(const fs::path& root) {
    Json os = Json::object();
    os["family"] = "linux";
    std::optional<std::string> name;
    if (const auto release = read_text(root / "etc/os-release")) {
        for (const std::string_view line : base::split_lines(*release)) {
            if (!line.starts_with("PRETTY_NAME=")) continue;
            // 12 is the length of "PRETTY_NAME=".
            std::string_view value = base::trim_ascii_whitespace(line.substr(12));
            // Removes one matching pair of quotes. The length test keeps a lone quote character
            // from passing as both the opening and the closing one.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            name = std::string(value);
        }
    }
    os["name"] = name ? Json(*name) : Json(nullptr);
    const auto kernel = read_trimmed(root / "proc/sys/kernel/osrelease");
    os["kernel"] = kernel ? Json(*kernel) : Json(nullptr);
#if defined(__x86_64__)
    os["arch"] = "x86_64";
#elif defined(__aarch64__)
    os["arch"] = "aarch64";
#else
    os["arch"] = "unknown";
#endif
    return os;
}

}  // namespace

// Keeps at most one reading for each kind: the higher rank wins, then the hotter one, and a full
// tie keeps the earlier. A package at 60 degrees therefore beats a core at 65, while of two cores
// at 60 and 65 the second stays.
std::vector<TempReading> classify_temps(const std::vector<SensorReading>& sensors) {
    std::array<std::optional<std::pair<TempReading, int>>, kKinds.size()> kept;
    for (const SensorReading& sensor : sensors) {
        // Readings of 0 or below, above 150 or not finite are treated as no measurement, so they
        // cannot take the slot of a real one.
        if (!std::isfinite(sensor.celsius) || sensor.celsius <= 0 || sensor.celsius > 150) continue;
        const auto kind = classify(base::ascii_lower(sensor.label));
        if (!kind) continue;
        auto& slot = kept[kind->first];
        if (slot &&
            !(kind->second > slot->second || (kind->second == slot->second && sensor.celsius > slot->first.celsius)))
            continue;
        // The lowered text serves only for matching; the page gets the label as the sensor wrote
        // it.
        slot.emplace(TempReading{std::string(kKinds[kind->first]), sensor.label, sensor.celsius}, kind->second);
    }
    std::vector<TempReading> out;
    for (auto& slot : kept)
        if (slot) out.push_back(std::move(slot->first));
    return out;
}

// Reads the first line only, so with several cards the first one listed is reported. Fewer than
// six fields refuse the line, but a field that is no number just leaves its own figure empty:
// "Card, 12, [N/A], 900, 1024, 8192" still gives 12 percent busy and no temperature.
std::optional<NvidiaLine> parse_nvidia_line(std::string_view output) {
    const std::string text = base::utf8_lossy(output);
    std::string_view line = text;
    if (const auto end = line.find('\n'); end != std::string_view::npos) line = line.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        const auto comma = line.find(',', start);
        // At the last field comma is npos and the length is far too large; substr cuts it to the
        // end of the line. The fields are views into text, so the name is copied before returning.
        fields.push_back(base::trim_unicode_whitespace(line.substr(start, comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (fields.size() < 6) return std::nullopt;
    const auto number = [](std::string_view field) -> std::optional<float> {
        const auto value = parse_number(field);
        if (!value) return std::nullopt;
        return static_cast<float>(*value);
    };
    NvidiaLine parsed;
    parsed.name = std::string(fields[0]);
    parsed.busy_pct = number(fields[1]);
    parsed.celsius = number(fields[2]);
    parsed.clock_mhz = number(fields[3]);
    parsed.mem_used_mib = number(fields[4]);
    parsed.mem_total_mib = number(fields[5]);
    return parsed;
}

// Takes the baseline that the first refresh subtracts from. The time is read after the process
// table, as in take_sample, so that both ends of the interval are measured alike.
Sampler::Sampler(MachineSource source) : source_(std::move(source)) {
    cpu_ticks_ = read_cpu_ticks(source_.root);
    processes_ = read_processes(source_.root);
    processes_at_ = Clock::now();
    const pid_t own = source_.own_pid.value_or(::getpid());
    // When the own process is not in the table under this root, the id stays unset and the
    // application's figures are 0.
    if (processes_.contains(own)) own_pid_ = own;
    last_sample_ = Clock::now();
}

// Refreshes every figure and moves the baselines forward. The first call reports null for both
// usage percentages, as it has only the constructor's reading to compare with, which may be
// moments old.
Json Sampler::take_sample() {
    // A cached answer leaves the baselines alone, so the next real refresh measures over the whole
    // time since the last one.
    if (sampled_before_ && cached_ && Clock::now() - last_sample_ < kCacheFor) return *cached_;
    const fs::path& root = source_.root;

    // Machine usage since the last refresh; 0 when no tick passed.
    double machine_pct = 0;
    const auto ticks = read_cpu_ticks(root);
    // The total must have grown: this avoids a division by 0 and an unsigned wrap when counters go
    // back. From (150, 1000) to (200, 1200) it is 50 of 200 ticks, 25 percent.
    if (ticks && cpu_ticks_ && ticks->second > cpu_ticks_->second) {
        const double busy =
            static_cast<double>(ticks->first >= cpu_ticks_->first ? ticks->first - cpu_ticks_->first : 0);
        machine_pct = busy / static_cast<double>(ticks->second - cpu_ticks_->second) * 100.0;
    }
    // A failed read keeps the old baseline, so the next good one still has something to compare
    // with.
    if (ticks) cpu_ticks_ = ticks;

    // Each process's usage in percent of one logical processor since the last
    // refresh (a process new since then counts 0).
    auto table = read_processes(root);
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - processes_at_).count();
    static const double ticks_per_second = static_cast<double>(sysconf(_SC_CLK_TCK));
    double app_cpu = 0;
    std::uint64_t app_memory = 0;
    if (own_pid_) {
        for (const pid_t pid : process_tree(table, *own_pid_)) {
            const auto it = table.find(pid);
            // process_tree lists the own id even when the process is not in this table.
            if (it == table.end()) continue;
            app_memory += it->second.resident_bytes;
            const auto before = processes_.find(pid);
            // A lower tick count than before can mean that the id now belongs to another process,
            // and subtracting would wrap. At 100 ticks per second, 50 new ticks over 1 second add
            // 50 percent of one processor.
            if (before != processes_.end() && elapsed > 0 && it->second.cpu_ticks > before->second.cpu_ticks)
                app_cpu += static_cast<double>(it->second.cpu_ticks - before->second.cpu_ticks) / ticks_per_second /
                           elapsed * 100.0;
        }
    }
    // Replaced only after the comparison above, which needs the old table, and together with its
    // time, as elapsed has to match the ticks.
    processes_ = std::move(table);
    processes_at_ = now;

    const CpuFacts facts = read_cpuinfo(root);
    Json cpu = Json::object();
    cpu["name"] = facts.name ? Json(*facts.name) : Json(nullptr);
    cpu["cores"] = facts.cores ? Json(*facts.cores) : Json(nullptr);
    cpu["threads"] = facts.threads;
    cpu["machinePct"] =
        sampled_before_ ? f32_json(std::clamp(static_cast<float>(machine_pct), 0.0f, 100.0f)) : Json(nullptr);
    // Dividing by the thread count turns percent of one processor into percent of the machine: 50
    // on 8 threads becomes 6.25. The clamp catches the small overshoot that comes from ticks and
    // clock being read at slightly different moments.
    cpu["appPct"] =
        sampled_before_
            ? f32_json(std::clamp(static_cast<float>(app_cpu / static_cast<double>(facts.threads)), 0.0f, 100.0f))
            : Json(nullptr);

    Json memory = nullptr;
    if (const auto meminfo = read_text(root / "proc/meminfo")) {
        std::uint64_t total = 0, available = 0;
        for (const std::string_view line : base::split_lines(*meminfo)) {
            const auto kib = [&](std::string_view key) -> std::optional<std::uint64_t> {
                // The key includes the colon, so a longer name that merely begins alike does not
                // match. "MemTotal: 16384 kB" gives 16777216 bytes.
                if (!line.starts_with(key)) return std::nullopt;
                const auto fields = base::split_unicode_whitespace(line.substr(key.size()));
                std::uint64_t v = 0;
                if (!fields.empty()) std::from_chars(fields[0].data(), fields[0].data() + fields[0].size(), v);
                return v * 1024;
            };
            if (auto v = kib("MemTotal:")) total = *v;
            if (auto v = kib("MemAvailable:")) available = *v;
        }
        if (total > 0) {
            memory = Json::object();
            memory["total"] = total;
            // The min keeps the unsigned subtraction from wrapping if available is above total.
            memory["used"] = total - std::min(available, total);
            memory["app"] = app_memory;
        }
    }

    const auto kept = classify_temps(read_sensors(root));
    Json temps = Json::array();
    std::optional<float> gpu_sensor;
    for (const TempReading& reading : kept) {
        Json entry = Json::object();
        entry["kind"] = reading.kind;
        entry["label"] = reading.label;
        entry["celsius"] = f32_json(reading.celsius);
        temps.push_back(std::move(entry));
        if (reading.kind == "gpu") gpu_sensor = reading.celsius;
    }

    std::optional<NvidiaLine> nvidia;
    // After one failed run the tool is not tried again by this sampler, so a machine without it
    // does not pay for a process start, or a wait of up to 1.5 seconds, at every refresh.
    if (nvidia_smi_ != NvidiaSmi::Unusable) {
        nvidia = run_nvidia_smi();
        nvidia_smi_ = nvidia ? NvidiaSmi::Usable : NvidiaSmi::Unusable;
    }
    Json gpu = nullptr;
    // A sensor alone is enough for a gpu entry, with name, load, clock and memory left null.
    if (nvidia || gpu_sensor) {
        const auto opt = [](const std::optional<float>& v) { return v ? f32_json(*v) : Json(nullptr); };
        gpu = Json::object();
        gpu["name"] = nvidia && !nvidia->name.empty() ? Json(nvidia->name) : Json(nullptr);
        gpu["busyPct"] = nvidia ? opt(nvidia->busy_pct) : Json(nullptr);
        gpu["busyScope"] = nvidia && nvidia->busy_pct ? Json("machine") : Json(nullptr);
        gpu["clockMhz"] =
            nvidia && nvidia->clock_mhz ? Json(saturate<std::uint32_t>(*nvidia->clock_mhz)) : Json(nullptr);
        // The sensor's temperature goes before that of nvidia-smi, and source below names the one
        // that was used, even when the other fields come from the tool.
        gpu["celsius"] = gpu_sensor ? f32_json(*gpu_sensor) : (nvidia ? opt(nvidia->celsius) : Json(nullptr));
        const auto bytes = [](const std::optional<float>& mib) {
            // Mebibytes to bytes, widened to double before multiplying: 1024 becomes 1073741824.
            return mib ? Json(saturate<std::uint64_t>(static_cast<double>(*mib) * 1048576.0)) : Json(nullptr);
        };
        gpu["memUsed"] = nvidia ? bytes(nvidia->mem_used_mib) : Json(nullptr);
        gpu["memTotal"] = nvidia ? bytes(nvidia->mem_total_mib) : Json(nullptr);
        gpu["source"] = gpu_sensor ? "sensors" : "nvidia-smi";
    }

    const auto battery = read_battery(root);
    sampled_before_ = true;
    // Stamped after the slow reads, so that the time nvidia-smi took does not use up the cache
    // period.
    last_sample_ = Clock::now();

    Json sample = Json::object();
    sample["os"] = read_os(root);
    sample["cpu"] = std::move(cpu);
    sample["memory"] = std::move(memory);
    sample["temps"] = std::move(temps);
    sample["fans"] = Json::array();
    sample["gpu"] = std::move(gpu);
    sample["battery"] = battery ? *battery : Json(nullptr);
    // Stored as a copy, because the sample itself is handed to the caller.
    cached_ = sample;
    return sample;
}

// The lock is held for the whole sample, so refreshes never overlap on the baselines and a
// concurrent stop waits until the running one is done. The sampler is made on first use and again
// after a stop, with new baselines, so the next sample has null percentages once more.
Result<Json> MachineState::sample() {
    std::lock_guard lock(mutex_);
    // Once a sample has thrown, each call is refused here until stop clears the flag.
    if (poisoned_) return fail(Error::Kind::Other, "machine sampler is poisoned");
    try {
        if (!sampler_) sampler_ = std::make_unique<Sampler>(source_);
        return sampler_->take_sample();
    } catch (...) {
        // A sample that broke off may have left the sampler half updated.
        poisoned_ = true;
        throw;
    }
}

// Dropping the sampler discards its baselines, its cached sample and its verdict on nvidia-smi.
void MachineState::stop() {
    std::lock_guard lock(mutex_);
    sampler_.reset();
    // A new sampler starts clean, so the monitor recovers from a broken sample.
    poisoned_ = false;
}

// Takes the lock too, so it waits for a running sample instead of reading the pointer while it
// changes.
bool MachineState::holds_sampler() {
    std::lock_guard lock(mutex_);
    return sampler_ != nullptr;
}

}  // namespace quorvane::desktop::machine
