#include "quorvane/server/system_jobs/system_jobs.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "quorvane/base/time.hpp"

namespace quorvane::server {
namespace {

struct RunningJobs {
    std::mutex mutex;
    std::set<std::string, std::less<>> names;
};

RunningJobs& running_system_jobs() {
    static RunningJobs jobs;
    return jobs;
}

net::Response error_reply(int status, std::string message) {
    return net::Response::json(nlohmann::json{{"error", std::move(message)}}, status);
}

}  // namespace

bool begin_system_job(std::string_view job) {
    auto& jobs = running_system_jobs();
    std::lock_guard lock(jobs.mutex);
    return jobs.names.emplace(job).second;
}

void end_system_job(std::string_view job) {
    auto& jobs = running_system_jobs();
    std::lock_guard lock(jobs.mutex);
    if (auto it = jobs.names.find(job); it != jobs.names.end()) jobs.names.erase(it);
}

std::string system_job_time(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    auto since_epoch = duration_cast<nanoseconds>(at.time_since_epoch());
    auto whole = floor<seconds>(since_epoch);
    std::int64_t nanos = (since_epoch - whole).count();
    std::string text = base::format_rfc3339_seconds(whole.count());
    if (nanos == 0) return text;
    // Nine digits, less the trailing groups of three zeros.
    std::string digits = std::to_string(1'000'000'000 + nanos).substr(1);
    while (digits.size() > 3 && digits.ends_with("000")) digits.resize(digits.size() - 3);
    text.insert(text.size() - 1, "." + digits);  // before the "Z"
    return text;
}

net::Response run_system_job(std::string_view job) {
    if (!begin_system_job(job)) return error_reply(409, "system job already running: " + std::string(job));
    std::optional<nlohmann::json> reply;
    if (job == "ping") {
        reply = nlohmann::json{{"at", system_job_time(std::chrono::system_clock::now())}, {"job", job}, {"ok", true}};
    }
    end_system_job(job);
    if (!reply) return error_reply(404, "unknown system job: " + std::string(job));
    return net::Response::json(*reply);
}

net::Response post_system_job(net::Request& request) { return run_system_job(request.param("job").value_or("")); }

}  // namespace quorvane::server
