/*
 * Hands audio from a producing thread to one reader through a bounded queue, and runs a streamed
 * HTTP speech answer over it. speak_over_http starts the request on a pool thread, whose chunks go
 * through push, while the caller waits in first_audio for sound or a failure. After that the
 * reader pulls the rest through PipeChunks. Stopping works backwards: it wakes a waiting push and
 * cancels the request.
 */
#include "audio_pipe.hpp"

#include "quorvane/net/blocking_pool.hpp"
#include "quorvane/server/speech/fish.hpp"

namespace quorvane::server::speech_detail {

bool AudioPipe::push(std::string bytes) {
    std::unique_lock lock(mu_);
    // Waits for room or a stop. With 32 items queued the producer sleeps here until next() takes
    // one or stop() clears the queue.
    changed_.wait(lock, [&] { return stopped_ || items_.size() < kCapacity; });
    if (stopped_) return false;
    items_.emplace_back(std::move(bytes));
    changed_.notify_all();
    return true;
}

void AudioPipe::fail(Error error) {
    std::lock_guard lock(mu_);
    // Once the stream has ended the first outcome stands, and a later failure is dropped. The
    // error does not wait for room, so it can go in as item 33.
    if (finished_) return;
    items_.emplace_back(std::unexpected(std::move(error)));
    finished_ = true;
    changed_.notify_all();
}

void AudioPipe::finish() {
    std::lock_guard lock(mu_);
    finished_ = true;
    changed_.notify_all();
}

bool AudioPipe::stopped() const {
    std::lock_guard lock(mu_);
    return stopped_;
}

void AudioPipe::on_stop(std::function<void()> callback) {
    {
        std::lock_guard lock(mu_);
        if (!stopped_) {
            on_stop_ = std::move(callback);
            return;
        }
    }
    // Called with the lock released: mu_ is not recursive, so a callback that asks stopped() would
    // otherwise deadlock.
    callback();
}

std::optional<AudioItem> AudioPipe::next() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return stopped_ || finished_ || !items_.empty(); });
    // A finished pipe still gives out what is queued; only a stop throws the rest away.
    if (stopped_ || items_.empty()) return std::nullopt;
    AudioItem item = std::move(items_.front());
    items_.pop_front();
    changed_.notify_all();
    return item;
}

void AudioPipe::stop() {
    std::function<void()> callback;
    {
        std::lock_guard lock(mu_);
        if (stopped_) return;
        stopped_ = true;
        items_.clear();
        callback = std::move(on_stop_);
        changed_.notify_all();
    }
    if (callback) callback();
}

std::optional<AudioItem> PipeChunks::next() {
    if (!first_given_) {
        first_given_ = true;
        return AudioItem(std::move(first_));
    }
    return pipe_->next();
}

Result<SpeechAudio> first_audio(std::shared_ptr<AudioPipe> pipe, std::uint32_t rate, std::uint16_t channels,
                                const std::string& closed_early) {
    for (;;) {
        auto item = pipe->next();
        if (!item) {
            // Stopping on each failing path frees a producer that may be waiting in push, since
            // nobody will read on.
            pipe->stop();
            return std::unexpected(speech_failed(closed_early));
        }
        if (!*item) {
            pipe->stop();
            return std::unexpected(std::move(*item).error());
        }
        if ((*item)->empty()) continue;
        return SpeechAudio{rate, channels, std::make_shared<PipeChunks>(std::move(pipe), std::move(**item))};
    }
}

net::ClientOptions streaming_speech_options() {
    net::ClientOptions options;
    options.user_agent = "quorvane-studio";
    options.timeouts.connect = std::chrono::seconds(10);
    options.timeouts.total = std::chrono::milliseconds(0);
    options.timeouts.idle = std::chrono::seconds(30);
    return options;
}

Result<SpeechAudio> speak_over_http(const net::HttpClient& client, net::ClientRequest request, HttpSpeechWords words) {
    auto pipe = std::make_shared<AudioPipe>();
    auto cancel = std::make_shared<net::CancelToken>();
    pipe->on_stop([cancel] { cancel->cancel(); });
    request.binary = true;
    // Copied out first, because words is moved into the task below but this text is needed after
    // it.
    const std::string closed_early = words.closed_early;
    // The client is captured by reference, so it must outlive the pool task, which can run on
    // after this function returns.
    net::spawn_blocking([&client, pipe, cancel, request = std::move(request), words = std::move(words)] {
        int status = 0;
        std::string refusal_body;
        PcmCarry carry;
        auto on_head = [&](int answered, const net::Headers&) { status = answered; };
        auto on_chunk = [&](std::string_view chunk) {
            if (status < 200 || status > 299) {
                refusal_body.append(chunk);
                return true;
            }
            std::string aligned = align_pcm_chunk(carry, chunk);
            // A chunk may hold too little for a whole sample; nothing is pushed then and the
            // stream goes on. False comes only from a push after the reader stopped.
            return aligned.empty() || pipe->push(std::move(aligned));
        };
        auto sent = client.stream(request, on_chunk, on_head, cancel.get());
        // After a stop nobody waits for the outcome, and an error here may be just the cancel
        // itself.
        if (pipe->stopped()) return;
        if (!sent) {
            // Status is still 0 when no response head came, which tells an unreachable vendor from
            // a body that broke off.
            if (status == 0)
                pipe->fail(words.unreachable(sent.error()));
            else if (status >= 200 && status <= 299)
                pipe->fail(words.stream_failed(sent.error()));
            else
                pipe->fail(words.refusal(status, std::string()));  // an unreadable answer counts as empty
            return;
        }
        if (sent->status < 200 || sent->status > 299) {
            pipe->fail(words.refusal(sent->status, refusal_body));
            return;
        }
        pipe->finish();
    });
    return first_audio(std::move(pipe), 24000, 1, closed_early);
}

}  // namespace quorvane::server::speech_detail
