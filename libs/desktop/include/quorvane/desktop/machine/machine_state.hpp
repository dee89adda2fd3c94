#pragma once
// The page's machine monitor: one sampler kept between `machine_sample` calls
// (processor, memory, the application's own process tree, temperatures, the
// NVIDIA graphics processor, the battery, the operating system), read from
// /proc and /sys below a root folder ("/" in the program; a fake tree in tests).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quorvane/base/error.hpp"

namespace quorvane::desktop::machine {

using Json = nlohmann::ordered_json;

// Where the figures are read and which process counts as the application.
struct MachineSource {
    std::filesystem::path root = "/";
    // The process whose tree is the application; none = our own.
    std::optional<pid_t> own_pid;
};

// One temperature reading as the sensors give it.
struct SensorReading {
    std::string label;
    float celsius = 0;
};

// One kept reading per kind ("cpu", "gpu", "disk", "wifi", "battery",
// "board"), in that order; the label as the sensor gave it.
struct TempReading {
    std::string kind;
    std::string label;
    float celsius = 0;
};
std::vector<TempReading> classify_temps(const std::vector<SensorReading>& sensors);

// The first line of nvidia-smi's CSV answer, split into its six fields; none
// when the line has fewer than six.
struct NvidiaLine {
    std::string name;
    std::optional<float> busy_pct, celsius, clock_mhz, mem_used_mib, mem_total_mib;
};
std::optional<NvidiaLine> parse_nvidia_line(std::string_view output);

enum class NvidiaSmi { Unknown, Usable, Unusable };

struct ProcessFigures {
    pid_t parent = 0;
    std::uint64_t cpu_ticks = 0;
    std::uint64_t resident_bytes = 0;
};

// What one sampler keeps between samples.
class Sampler {
public:
    explicit Sampler(MachineSource source);
    // The whole sample as the page gets it (keys in their fixed order).
    Json take_sample();

private:
    MachineSource source_;
    std::optional<pid_t> own_pid_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> cpu_ticks_;  // busy, total
    std::map<pid_t, ProcessFigures> processes_;
    std::chrono::steady_clock::time_point processes_at_;
    std::chrono::steady_clock::time_point last_sample_;
    std::optional<Json> cached_;
    bool sampled_before_ = false;
    NvidiaSmi nvidia_smi_ = NvidiaSmi::Unknown;
};

// The managed state: one lock around the sampler slot, held for a whole
// sample (so `machine_stop` waits for a running one).
class MachineState {
public:
    MachineState() = default;
    explicit MachineState(MachineSource source) : source_(std::move(source)) {}

    // One sample, creating the sampler first when the slot is empty.
    Result<Json> sample();
    // Drops the sampler (waiting for a running sample first).
    void stop();
    bool holds_sampler();

private:
    MachineSource source_;
    std::mutex mutex_;
    std::unique_ptr<Sampler> sampler_;
    bool poisoned_ = false;
};

}  // namespace quorvane::desktop::machine
