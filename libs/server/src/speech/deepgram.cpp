/*
 * Speaks text through Deepgram over a WebSocket and gives the audio out piece by piece. speak_with
 * picks the voice, builds the address, connects, sends the text and a flush, and then waits until
 * the first audio frame arrives, so refusals up to that point are returned as plain errors. The
 * open socket then passes to DeepgramChunks, which reads the remaining frames as the caller asks
 * for them. Binary frames are audio; text frames go through deepgram_classify_message, whose
 * verdict depends on the voice's family.
 */
#include "quorvane/server/speech/deepgram.hpp"

#include <chrono>
#include <cmath>

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include "deepgram_voices.hpp"
#include "quorvane/base/json.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/net/websocket_client.hpp"
#include "quorvane/server/providers/provider_hosts.hpp"

namespace quorvane::server {

namespace {

constexpr std::string_view kTextGuide =
    "A comma or a period is a very short pause; an ellipsis (...) a longer one, and more dots in groups of three "
    "stretch it; dots with spaces between them (. . .) make a silent pause. The fillers \"um\" and \"uh\" are spoken "
    "as fillers, so one at a thoughtful moment sounds natural and three sound broken. Write numbers and names as "
    "they are said (\"twelve hundred and thirty-five\"). Flux voices also read an inline pause marker, {pause:1s}, "
    "from 500ms to 3s in 100ms steps, at most eight in one line; Aura-2 voices do not. There are NO tags for "
    "laughing, sighing or whispering at this vendor: words in brackets are read aloud as words.";

constexpr std::string_view kBuiltinHost = "https://api.deepgram.com";
// Waits are bounded like the other vendors': a vendor that goes quiet ends
// the stream with a failure instead of holding the page.
constexpr auto kConnectWait = std::chrono::seconds(10);
// Applies to each receive and not to the speech as a whole, so a long text may stream for minutes
// as long as frames keep coming.
constexpr auto kFrameWait = std::chrono::seconds(30);

using base::OrderedJson;

Error stream_failed(const Error& error) { return speech_failed("Deepgram stream failed: " + error.message); }

// The speech socket's address: the API host with https turned into wss (a
// loopback http:// setting into ws://), the path by the voice's family.
Result<std::string> speak_address(const VoicePick& pick) {
    std::string host = QV_TRY(provider_api_host("deepgram", kBuiltinHost));
    if (host.starts_with("https://"))
        host = "wss://" + host.substr(8);
    else if (host.starts_with("http://"))
        host = "ws://" + host.substr(7);
    // The family decides the path here and the message that ends the speech in
    // deepgram_classify_message; the two must agree, or the end would go unnoticed.
    const bool flux = pick.voice.family == "Flux";
    std::string url = host + (flux ? "/v2/speak" : "/v1/speak");
    // Percent-encodes the value but not the name, so names must be plain. The first parameter is
    // joined with '?' and the later ones with '&'.
    auto add = [&](std::string_view name, std::string_view value, char joint) {
        url += joint + std::string(name) + "=" + boost::urls::encode(value, boost::urls::unreserved_chars);
    };
    add("model", pick.voice.id, '?');
    add("encoding", "linear16", '&');
    add("sample_rate", "24000", '&');
    if (pick.speed) {
        float speed = *pick.speed;
        // Flux speeds are rounded to steps of 0.05: 1.13 times 20 is 22.6, which rounds to 23 and
        // gives 1.15. Other voices get the speed as asked.
        if (flux) speed = std::round(speed * 20.0f) / 20.0f;
        add("speed", shortest_float(speed), '&');
    }
    // The value is turned into an int first, so that to_string writes it as a number whatever
    // small integer type it is stored in.
    if (pick.expressivity) add("expressivity", std::to_string(int{*pick.expressivity}), '&');
    return url;
}

Result<void> send_json(net::WebSocketClient& socket, const OrderedJson& message) {
    if (auto sent = socket.send_text(message.dump()); !sent)
        return std::unexpected(speech_failed("Deepgram would not take the text: " + sent.error().message));
    return {};
}

// The audio after the first chunk; finishing normally says goodbye (the
// close message, then a close frame without a status code).
class DeepgramChunks final : public AudioChunks {
public:
    DeepgramChunks(std::unique_ptr<net::WebSocketClient> socket, std::string first, std::string family)
        : socket_(std::move(socket)), first_(std::move(first)), family_(std::move(family)) {}

    std::optional<AudioItem> next() override {
        // speak_with already took this chunk off the socket to learn whether the speech works, so
        // it has to be given out before anything new is read.
        if (!first_given_) {
            first_given_ = true;
            return AudioItem(std::move(first_));
        }
        // Once the speech has ended or failed the socket is not read again: an error is given out
        // once, and the next call returns nullopt.
        if (done_) return std::nullopt;
        for (;;) {
            auto frame = socket_->receive(kFrameWait);
            if (!frame) {
                done_ = true;
                if (frame.error().kind == Error::Kind::Cancelled)
                    return std::nullopt;  // closed by the vendor or stop()
                return AudioItem(std::unexpected(stream_failed(frame.error())));
            }
            if (frame->binary) {
                // An empty frame carries no sound and does not mean the end, so the loop reads on.
                if (frame->data.empty()) continue;
                return AudioItem(std::move(frame->data));
            }
            auto verdict = deepgram_classify_message(frame->data, family_);
            if (verdict == DeepgramVerdict::Ignore) continue;
            done_ = true;
            if (verdict == DeepgramVerdict::EndOfSpeech) {
                // Only a normal end says goodbye. After a refusal or a broken stream no close
                // message is sent from here.
                say_goodbye();
                return std::nullopt;
            }
            return AudioItem(std::unexpected(deepgram_refusal(frame->data)));
        }
    }

    void stop() override { socket_->close(1005); }

private:
    void say_goodbye() {
        (void)send_json(*socket_, OrderedJson{{"type", "Close"}});
        socket_->close(1005);
    }

    std::unique_ptr<net::WebSocketClient> socket_;
    std::string first_;
    std::string family_;
    bool first_given_ = false;
    bool done_ = false;
};

class DeepgramSpeech final : public SpeechVendor {
public:
    std::string_view id() const override { return "deepgram"; }
    std::string_view display_name() const override { return "Deepgram"; }
    std::span<const BuiltinVoice> builtin_voices() const override { return speech_detail::kDeepgramVoices; }
    std::string_view default_voice() const override { return "flux-haley-en"; }
    std::span<const BuiltinVoice> starter_voices() const override { return {}; }
    bool finds_voices() const override { return false; }
    std::string_view added_family() const override { return "Added"; }
    SpeedRange speed_range() const override { return {0.7f, 1.5f, 1.0f}; }
    std::optional<ExpressivityDial> expressivity() const override { return kSharedDial; }
    std::uint32_t max_chars() const override { return 2000; }
    std::string_view text_guide() const override { return kTextGuide; }
    Result<std::vector<VoiceRow>> find_voices_with(const net::HttpClient&, const std::optional<std::string>&,
                                                   std::string_view) const override {
        return std::unexpected(speech_refused("Deepgram voices cannot be added yet."));
    }
    // Tries the key by really speaking one word. The audio is drained to its end, so a failure
    // after the first chunk also counts against the check.
    Result<void> check_key_with(const net::HttpClient& client, const std::string& key) const override {
        auto audio = speak_with(client, key, SpeakRequest{"Ready.", std::nullopt, std::nullopt, std::nullopt});
        if (!audio) return std::unexpected(std::move(audio).error());
        return drain_speech_audio(std::move(*audio));
    }
    Result<SpeechAudio> speak_with(const net::HttpClient&, const std::string& key,
                                   const SpeakRequest& request) const override;
};

// The HTTP client stays unnamed because the speech goes over a socket opened here. Until the first
// audio arrives the socket belongs to this call, so an early return also lets go of it.
Result<SpeechAudio> DeepgramSpeech::speak_with(const net::HttpClient&, const std::string& key,
                                               const SpeakRequest& request) const {
    auto pick = speech_pick_voice(*this, request);
    if (!pick) return std::unexpected(std::move(pick).error());
    auto url = speak_address(*pick);
    if (!url) return std::unexpected(speech_failed("Deepgram address: " + url.error().message));
    // Checked before connecting, since the key is sent as a header value and one that a header
    // cannot carry could not be sent at all.
    if (!header_can_carry(key)) return std::unexpected(speech_key_rejected(std::string(kUnsendableKeySentence)));
    net::WebSocketClientOptions options;
    options.headers.set("Authorization", "Token " + key);
    options.connect_timeout = kConnectWait;
    auto opened = net::WebSocketClient::connect(*url, std::move(options));
    if (!opened) {
        // A code other than 0 is the HTTP status of a refused handshake, so the vendor did answer
        // and its body can say why. With 0 there was no answer to read, and the vendor is reported
        // as unreachable.
        if (opened.error().code != 0)
            return std::unexpected(deepgram_handshake_failure(opened.error().code, opened.error().detail));
        auto unreachable = speech_unreachable("Deepgram", opened.error().message);
        // The message may hold text from outside, so control characters are escaped to keep it
        // from breaking up the log.
        base::logger("quorvane_server::speech")->warn("{}", base::escape_control_chars(unreachable.message));
        return std::unexpected(std::move(unreachable));
    }
    auto socket = std::move(*opened);
    if (auto sent = send_json(*socket, OrderedJson{{"text", pick->text}, {"type", "Speak"}}); !sent)
        return std::unexpected(std::move(sent).error());
    // The flush follows the text on the same socket. Outside the Flux family, its Flushed answer
    // is what later marks the end of the speech.
    if (auto sent = send_json(*socket, OrderedJson{{"type", "Flush"}}); !sent)
        return std::unexpected(std::move(sent).error());
    for (;;) {
        auto frame = socket->receive(kFrameWait);
        if (!frame) {
            if (frame.error().kind == Error::Kind::Cancelled)
                return std::unexpected(speech_failed("Deepgram closed before any audio."));
            return std::unexpected(stream_failed(frame.error()));
        }
        if (frame->binary) {
            if (frame->data.empty()) continue;
            // From here the chunks own the socket and the frame's data. The family goes along
            // because later text frames still have to be classified by it.
            return SpeechAudio{
                24000, 1,
                std::make_shared<DeepgramChunks>(std::move(socket), std::move(frame->data), pick->voice.family)};
        }
        switch (deepgram_classify_message(frame->data, pick->voice.family)) {
            // This continue belongs to the surrounding loop, not to the switch, so it waits for
            // the next frame.
            case DeepgramVerdict::Ignore: continue;
            // An end before any audio is a failure here, while the same message inside
            // DeepgramChunks is the normal finish.
            case DeepgramVerdict::EndOfSpeech: return std::unexpected(speech_failed("Deepgram spoke nothing."));
            case DeepgramVerdict::Refusal: return std::unexpected(deepgram_refusal(frame->data));
        }
    }
}

}  // namespace

// Text that is not a JSON object, or has no string "type", leaves type empty and is ignored, so an
// unfamiliar message cannot end the speech. Each family has its own end mark: "Flushed" ends a
// voice outside Flux but is ignored for a Flux one, which ends at "SpeechMetadata".
DeepgramVerdict deepgram_classify_message(std::string_view frame, std::string_view family) {
    std::string type;
    if (auto json = base::parse_ordered_json_strict(frame); json && json->is_object()) {
        if (auto it = json->find("type"); it != json->end() && it->is_string()) type = it->get<std::string>();
    }
    const bool flux = family == "Flux";
    if (type == "Error") return DeepgramVerdict::Refusal;
    if (type == "Flushed" && !flux) return DeepgramVerdict::EndOfSpeech;
    if (type == "SpeechMetadata" && flux) return DeepgramVerdict::EndOfSpeech;
    return DeepgramVerdict::Ignore;
}

Error deepgram_refusal(std::string_view frame) {
    std::string reason = "no reason given";
    if (auto json = base::parse_ordered_json_strict(frame); json && json->is_object()) {
        // The order of this list decides, not the order in the frame: with both "message" and
        // "description" present, the description is used. A member that is not a string is passed
        // over.
        for (const char* name : {"description", "message", "err_msg"}) {
            auto it = json->find(name);
            if (it != json->end() && it->is_string()) {
                reason = it->get<std::string>();
                break;
            }
        }
    }
    return speech_refused("Deepgram refused the speech: " + reason);
}

Error deepgram_handshake_failure(int status, std::string_view body) {
    std::string detail;
    if (auto error = VendorRefusalBody::read(body)) {
        auto trim = [](const std::optional<std::string>& t) {
            return t ? std::string(base::trim_unicode_whitespace(*t)) : std::string();
        };
        detail = error->message ? trim(error->message) : trim(error->err_msg);
        const std::string details = trim(error->details);
        // Details are added only when they say something more: "Bad model" with details "no such
        // voice" gives "Bad model (no such voice)", while equal texts appear once.
        if (!detail.empty() && !details.empty() && details != detail) detail += " (" + details + ")";
    }
    // Falls back step by step to the start of the raw body and then to the status text, so the
    // sentence has a reason even when the body is blank.
    if (detail.empty()) detail = std::string(base::truncate_chars(base::trim_unicode_whitespace(body), 200));
    if (detail.empty()) detail = vendor_status_text(status);
    // The status picks the kind of error: 400, 413 and 422 blame the request, 401 and 403 the key,
    // and the rest count as a failed speech that names its status.
    if (status == 400 || status == 413 || status == 422)
        return speech_refused("Deepgram refused the speech: " + detail);
    if (status == 401 || status == 403) return speech_key_rejected("Deepgram rejected the key: " + detail);
    return speech_failed("Deepgram speech failed (" + vendor_status_text(status) + "): " + detail);
}

const SpeechVendor& deepgram_speech() {
    // One shared object is enough, as the class has no data members; being static, it stays valid
    // for callers that keep the reference.
    static const DeepgramSpeech vendor;
    return vendor;
}

}  // namespace quorvane::server
