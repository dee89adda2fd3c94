/*
 * Reduces a clip's sound to a row of bytes, one peak for each run of samples, and caches the
 * result by path, size and modification time. A request tries the cache, then joins a decode of
 * the same version already running, and only then starts ffmpeg itself. The raw samples stream
 * from the child's pipe into a folder object, so the decoded sound is never held whole. One mutex
 * guards both the cache and the list of running decodes, and it is released while decoding or
 * waiting. Failures reach those waiting but are not cached.
 */
#include "quorvane/server/video/peaks.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "quorvane/base/child_process.hpp"
#include "quorvane/server/video/clip_path.hpp"

namespace quorvane::server {

namespace {

// The names of a path text, as PeaksKey compares them.
std::vector<std::string_view> path_names(const std::string& text, bool& rooted) {
    // The views point into text, which must outlive them. Empty names and any "." after the first
    // name are dropped, so "/a//./b/" and "/a/b" both give a and b, while the leading "." of "./a"
    // stays. ".." is kept as a name and not resolved.
    std::vector<std::string_view> names;
    rooted = !text.empty() && (text.front() == '/' || text.front() == '\\');
    std::size_t start = 0;
    // Runs one step past the end so that the last name is closed without a separator after it.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/' || text[i] == '\\') {
            std::string_view name(text.data() + start, i - start);
            if (!name.empty() && !(name == "." && !names.empty())) names.push_back(name);
            start = i + 1;
        }
    }
    return names;
}

// The stamp records insertion order and cache hits do not raise it. The shared pointer keeps the
// peaks alive for callers after the entry is evicted.
struct PeaksEntry {
    std::shared_ptr<const std::vector<std::uint8_t>> peaks;
    std::uint64_t stamp = 0;
};

using PeaksAnswer = ApiResult<std::shared_ptr<const std::vector<std::uint8_t>>>;

struct PeaksCache {
    std::mutex mu;
    std::unordered_map<PeaksKey, PeaksEntry, PeaksKeyHash> entries;
    // Versions being decoded now: a second ask waits for that decode's answer
    // instead of starting ffmpeg again.
    std::unordered_map<PeaksKey, std::shared_future<PeaksAnswer>, PeaksKeyHash> decoding;
};

PeaksAnswer decode_peaks(const std::filesystem::path& clip) {
    auto peaks = read_peaks(peaks_argv(clip), kPeaksTimeLimit);
    if (!peaks) {
        switch (peaks.error().kind) {
            case Error::Kind::NotFound:
                return std::unexpected(ApiError::bad_request(
                    "ffmpeg was not found on this machine. Install ffmpeg to see a clip's sound."));
            case Error::Kind::Timeout:
                return std::unexpected(ApiError::bad_request("Reading the clip's sound took too long"));
            default: return std::unexpected(ApiError::bad_request("Could not run ffmpeg: " + peaks.error().message));
        }
    }
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*peaks));
}

PeaksCache& peaks_cache() {
    static PeaksCache cache;
    return cache;
}

}  // namespace

// The cheap comparisons come first, and the paths are split only when their texts differ. Any
// change to what counts as equal here must be matched in PeaksKeyHash.
bool PeaksKey::operator==(const PeaksKey& other) const {
    if (size != other.size || modified != other.modified) return false;
    const std::string& a = path.native();
    const std::string& b = other.path.native();
    if (a == b) return true;
    bool rooted_a = false;
    bool rooted_b = false;
    const auto names_a = path_names(a, rooted_a);
    const auto names_b = path_names(b, rooted_b);
    return rooted_a == rooted_b && names_a == names_b;
}

std::size_t PeaksKeyHash::operator()(const PeaksKey& key) const {
    bool rooted = false;
    std::size_t h = std::hash<bool>{}(false);
    const auto combine = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    const auto names = path_names(key.path.native(), rooted);
    combine(std::hash<bool>{}(rooted));
    // Hashes the split names and not the raw text, because equal keys must hash alike: "/a//b" and
    // "/a/b" would otherwise miss each other.
    for (auto name : names) combine(std::hash<std::string_view>{}(name));
    combine(std::hash<std::uint64_t>{}(key.size));
    combine(std::hash<bool>{}(key.modified.has_value()));
    if (key.modified) combine(std::hash<std::int64_t>{}(*key.modified));
    return h;
}

std::uint8_t PeakFolder::scale(std::uint32_t peak) {
    // The division rounds up, so silence stays 0 but the faintest sample shows as 1; a peak of
    // 16384 gives 128. The largest peak, 32768, gives 255, and the product stays well within 32
    // bits.
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (peak * 255 + 32767) / 32768));
}

void PeakFolder::sample(std::int16_t s) {
    // Negating in 32 bits lets -32768 become 32768, which a 16-bit value cannot hold.
    const std::uint32_t magnitude =
        s < 0 ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(s)) : static_cast<std::uint32_t>(s);
    peak_ = std::max(peak_, magnitude);
    if (++count_ == kSamplesPerPeak) {
        peaks_.push_back(scale(peak_));
        peak_ = 0;
        count_ = 0;
    }
}

// Samples are little-endian pairs, and a pipe read may end in the middle of one. The odd byte is
// carried over: after 3 bytes one sample is done, and the first byte of the next call becomes the
// high half of the second. An empty call leaves the carried byte in place.
void PeakFolder::feed(const char* data, std::size_t size) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    std::size_t i = 0;
    if (carry_ && size > 0) {
        sample(static_cast<std::int16_t>(*carry_ | (bytes[0] << 8)));
        carry_.reset();
        i = 1;
    }
    for (; i + 1 < size; i += 2) sample(static_cast<std::int16_t>(bytes[i] | (bytes[i + 1] << 8)));
    if (i < size) carry_ = bytes[i];
}

std::vector<std::uint8_t> PeakFolder::finish() {
    // A last run shorter than kSamplesPerPeak still yields a peak, so the end of the sound is not
    // lost. A lone carried byte is half a sample and is dropped.
    if (count_ != 0) peaks_.push_back(scale(peak_));
    peak_ = 0;
    count_ = 0;
    carry_.reset();
    return std::move(peaks_);
}

// The output format is tied to PeakFolder::feed, which reads one channel of signed 16-bit
// little-endian samples. The sample rate, together with kSamplesPerPeak, sets how much time one
// peak covers.
std::vector<std::string> peaks_argv(const std::filesystem::path& clip) {
    return {tool_path("ffmpeg").string(),
            "-hide_banner",
            "-nostdin",
            "-v",
            "error",
            "-i",
            clip.string(),
            "-vn",
            "-map",
            "0:a:0?",
            "-ac",
            "1",
            "-ar",
            "8000",
            "-f",
            "s16le",
            "pipe:1"};
}

Result<std::vector<std::uint8_t>> read_peaks(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    base::SpawnOptions options;
    options.stdin_mode = base::Stdio::Null;
    options.stdout_mode = base::Stdio::Pipe;
    // Nobody reads stderr here; as a pipe it could fill up and stall the child.
    options.stderr_mode = base::Stdio::Null;
    auto child = base::ChildProcess::spawn(argv, options);
    if (!child) return std::unexpected(child.error());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const int fd = child->stdout_pipe().get();
    std::vector<char> buffer(65536);
    PeakFolder folder;
    const auto timed_out = [&]() -> Result<std::vector<std::uint8_t>> {
        // The destructor would kill only after we return; kill the whole
        // group now so nothing ffmpeg started lingers either.
        (void)child->kill_group(SIGKILL);
        (void)child->wait();
        return fail(Error::Kind::Timeout, "Reading the clip's sound took too long");
    };
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return timed_out();
        pollfd p{fd, POLLIN, 0};
        // Waits at most a second at a time, which also keeps the count within an int. A result of
        // 0 is therefore not the time limit itself; the loop goes round and checks the deadline
        // again.
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) continue;
        if (ready < 0) break;
        // Reads on any event and not just on data, since a closed pipe may be reported as a
        // hang-up alone and the end shows as a read of 0 bytes.
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // the end of the samples (a read error ends them too)
        folder.feed(buffer.data(), static_cast<std::size_t>(got));
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The child can close its output before it exits, so the exit gets only what remains of the
    // same limit. A deadline already passed becomes a wait of zero.
    if (!child->wait_for(std::max(left, std::chrono::milliseconds(0)))) return timed_out();
    return folder.finish();
}

ApiResult<std::shared_ptr<const std::vector<std::uint8_t>>> clip_peaks(const std::filesystem::path& clip) {
    struct stat st {};
    if (::stat(clip.c_str(), &st) != 0)
        return std::unexpected(ApiError::bad_request(std::string("Could not read the clip: ") + std::strerror(errno)));
    // The modification time goes in as nanoseconds, so a rewritten clip gets a new key and the old
    // version's peaks are not served for it.
    PeaksKey key{clip, static_cast<std::uint64_t>(st.st_size),
                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    auto& cache = peaks_cache();
    std::promise<PeaksAnswer> promise;
    std::shared_future<PeaksAnswer> running;
    {
        // Both lookups and the registration happen under one lock; split up, two threads could
        // each find nothing and both start ffmpeg for the same version.
        std::lock_guard lock(cache.mu);
        auto it = cache.entries.find(key);
        if (it != cache.entries.end()) return it->second.peaks;
        auto decoding = cache.decoding.find(key);
        if (decoding != cache.decoding.end())
            running = decoding->second;
        else
            cache.decoding.emplace(key, promise.get_future().share());
    }
    // Waits with the mutex released. The decoding thread needs it to store and settle, so waiting
    // while holding it would deadlock.
    if (running.valid()) return running.get();

    // However this decode ends, its waiting asks are answered and the next
    // ask of this version decodes (or finds the cache) again.
    struct Settle {
        PeaksCache& cache;
        const PeaksKey& key;
        std::promise<PeaksAnswer>& promise;
        bool settled = false;
        void operator()(const PeaksAnswer& answer) {
            {
                std::lock_guard lock(cache.mu);
                cache.decoding.erase(key);
            }
            promise.set_value(answer);
            settled = true;
        }
        // Covers an exception on the way: without it the key would stay in the decoding list and
        // later requests would keep joining a decode that has ended.
        ~Settle() {
            if (!settled) (*this)(std::unexpected(ApiError::internal("The clip's sound could not be read")));
        }
    } settle{cache, key, promise};
    PeaksAnswer answer = decode_peaks(clip);
    // Only successes are stored, so after a failure such as a missing ffmpeg the next request
    // tries again.
    if (answer) {
        std::lock_guard lock(cache.mu);
        std::uint64_t stamp = 1;
        // The new stamp is one above the highest still held: 3 and 7 give 8, and an empty cache
        // gives 1.
        for (const auto& [k, entry] : cache.entries) stamp = std::max(stamp, entry.stamp + 1);
        while (cache.entries.size() >= kPeaksCacheEntries) {
            auto oldest =
                std::min_element(cache.entries.begin(), cache.entries.end(),
                                 [](const auto& a, const auto& b) { return a.second.stamp < b.second.stamp; });
            cache.entries.erase(oldest);
        }
        cache.entries[key] = PeaksEntry{*answer, stamp};
    }
    // Must follow the insertion above. The other way round, a request arriving in between would
    // find neither a running decode nor a cached result and would decode again.
    settle(answer);
    return answer;
}

}  // namespace quorvane::server
