#pragma once
// Private to the speech area: the hand-over of audio from the thread that
// reads a vendor's answer to the reader of a SpeechAudio, and a speak over
// one streamed HTTP answer (Fish Audio and ElevenLabs).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "quorvane/net/client.hpp"
#include "quorvane/server/speech/vendors.hpp"

namespace quorvane::server::speech_detail {

// A bounded queue of audio items between one producer and one reader. The
// producer waits while the queue is full (the page reads slower than the
// vendor speaks), so nothing piles up in memory.
class AudioPipe {
public:
    static constexpr std::size_t kCapacity = 32;

    // The producer's side. push() is false once the reader stopped.
    bool push(std::string bytes);
    void fail(Error error);
    void finish();
    bool stopped() const;
    // Runs when the reader stops (at most once; at once when it already has).
    void on_stop(std::function<void()> callback);

    // The reader's side.
    std::optional<AudioItem> next();
    void stop();

private:
    mutable std::mutex mu_;
    std::condition_variable changed_;
    std::deque<AudioItem> items_;
    bool finished_ = false;
    bool stopped_ = false;
    std::function<void()> on_stop_;
};

// The AudioChunks of a pipe, with the first chunk the speak already took
// handed out again first. Dropping it stops the pipe.
class PipeChunks final : public AudioChunks {
public:
    PipeChunks(std::shared_ptr<AudioPipe> pipe, std::string first) : pipe_(std::move(pipe)), first_(std::move(first)) {}
    ~PipeChunks() override { pipe_->stop(); }
    std::optional<AudioItem> next() override;
    void stop() override { pipe_->stop(); }

private:
    std::shared_ptr<AudioPipe> pipe_;
    std::string first_;
    bool first_given_ = false;
};

// Waits for the first non-empty audio of `pipe`: the SpeechAudio, or the
// pipe's failure, or Failed `closed_early` when it ended without audio.
Result<SpeechAudio> first_audio(std::shared_ptr<AudioPipe> pipe, std::uint32_t rate, std::uint16_t channels,
                                const std::string& closed_early);

// The options of a streaming speech client: user agent "quorvane-studio",
// 10 s to connect, 30 s at most between pieces and no whole-request limit,
// so long speech streams to its end.
net::ClientOptions streaming_speech_options();

// How one vendor words the failures of a streamed speech answer.
struct HttpSpeechWords {
    std::string closed_early;                               // "... closed before any audio."
    std::function<Error(const Error&)> unreachable;         // no answer at all
    std::function<Error(const Error&)> stream_failed;       // the body broke off
    std::function<Error(int, const std::string&)> refusal;  // a status outside 2xx and its body
};

// Sends `request` (binary, streamed) on a blocking-pool thread and returns
// once the first whole 16-bit sample arrived. Samples stay whole across
// chunks (align_pcm_chunk); a byte carried at the end is dropped.
Result<SpeechAudio> speak_over_http(const net::HttpClient& client, net::ClientRequest request, HttpSpeechWords words);

}  // namespace quorvane::server::speech_detail
