/*
 * Prepares and sends transcription requests over HTTP and turns failed answers into errors. Raw
 * PCM can be wrapped as a WAV file and placed in a MultipartForm, which gathers its parts in one
 * string; finish then gives up that body together with the content type naming its boundary.
 * send_with_retry sends a request and repeats it at most once. For a failed answer,
 * hearing_error_from_answer finds a message and hearing_error_by_status picks the kind of error.
 */
#include "quorvane/server/hearing/client.hpp"

#include <chrono>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"
#include "quorvane/server/speech/vendors.hpp"

namespace quorvane::server {

namespace {

std::atomic<std::uint64_t>& boundary_counter() {
    static std::atomic<std::uint64_t> counter{0};
    return counter;
}

// Writes the lowest byte first, as WAV requires, whatever the byte order of the machine: 44
// becomes 2C 00 00 00.
void put_u32(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

}  // namespace

// Built at the first call and then shared, so callers use the same options.
const net::HttpClient& hearing_http_client() {
    static const net::HttpClient client([] {
        net::ClientOptions options;
        options.user_agent = "quorvane-studio";
        options.timeouts.total = std::chrono::seconds(90);
        options.max_idle_age = std::chrono::seconds(4);
        return options;
    }());
    return client;
}

Result<net::ClientResponse> send_with_retry(const net::HttpClient& client, const net::ClientRequest& request) {
    auto answer = client.send_staged(request);
    if (answer) return std::move(*answer);
    const auto& failure = answer.error();
    // A failure while connecting or sending is worth one more try. Later failures are not
    // repeated, because the vendor may already be working on the clip, and a timeout is not
    // repeated because it could cost a second full wait.
    const bool repeat = failure.kind != Error::Kind::Timeout &&
                        (failure.is(net::FailureStage::Connect) || failure.is(net::FailureStage::Send));
    if (!repeat) return std::unexpected(failure);
    return client.send(request);
}

// Puts a 44-byte header before the samples, which must already be 16-bit little-endian. For one
// second of mono sound at 16000 Hz, block_align is 2, the byte rate is 32000, data is 32000 and
// the RIFF size is 32036.
std::string wav_from_pcm(std::string_view pcm, std::uint32_t sample_rate, std::uint16_t channels) {
    // Computed in 64 bits; the route's body limit keeps every size far below 4 GiB.
    const std::uint64_t data = pcm.size();
    const std::uint64_t block_align = std::uint64_t{channels} * 2;
    std::string wav;
    wav.reserve(pcm.size() + 44);
    wav += "RIFF";
    // The RIFF size leaves out its own tag and size field, 8 of the 44 header bytes, hence 36.
    put_u32(wav, static_cast<std::uint32_t>(data + 36));
    wav += "WAVEfmt ";
    put_u32(wav, 16);
    put_u16(wav, 1);
    put_u16(wav, channels);
    put_u32(wav, sample_rate);
    put_u32(wav, static_cast<std::uint32_t>(std::uint64_t{sample_rate} * block_align));
    put_u16(wav, static_cast<std::uint16_t>(block_align));
    put_u16(wav, 16);
    wav += "data";
    put_u32(wav, static_cast<std::uint32_t>(data));
    wav.append(pcm);
    return wav;
}

// A raw quote or line break would end the quoted value or its header line early, so a name like
// a"b is sent as a%22b.
std::string quote_form_value(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

MultipartForm::MultipartForm() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // The counter keeps boundaries apart when two forms are made at the same clock reading.
    boundary_ = "quorvane-hearing-" + std::to_string(nanos > 0 ? nanos : 0) + "-" +
                std::to_string(boundary_counter().fetch_add(1));
}

// Leaves the disposition line unfinished: the caller must go on with a line break, any further
// headers and the blank line before the content.
void MultipartForm::open_part(std::string_view disposition) {
    body_ += "--" + boundary_ + "\r\nContent-Disposition: form-data; ";
    body_ += disposition;
}

void MultipartForm::add_file(std::string_view name, std::string_view filename, std::string_view content_type,
                             std::string_view bytes) {
    open_part("name=\"" + quote_form_value(name) + "\"; filename=\"" + quote_form_value(filename) + "\"");
    body_ += "\r\nContent-Type: ";
    body_ += content_type;
    body_ += "\r\n\r\n";
    body_ += bytes;
    body_ += "\r\n";
}

void MultipartForm::add_text(std::string_view name, std::string_view value) {
    open_part("name=\"" + quote_form_value(name) + "\"");
    body_ += "\r\n\r\n";
    body_ += value;
    body_ += "\r\n";
}

// Callable on an rvalue only, since the body is moved out and the form is spent. The closing
// boundary ends in two extra dashes, without which the body would be incomplete.
MultipartForm::Finished MultipartForm::finish() && {
    body_ += "--" + boundary_ + "--\r\n";
    return Finished{"multipart/form-data; boundary=" + boundary_, std::move(body_)};
}

// Tries "error" as text, then its inner "message", then a top-level "message", then "detail". With
// {"error":{"code":5},"message":"Bad audio"} the result is "Bad audio". If the chosen text is
// blank or none fits, the raw body is used, cut to 200 characters, and for a blank body the status
// text.
Error hearing_error_from_answer(std::string_view vendor, int status, std::string_view body) {
    std::string message;
    if (auto json = base::parse_json(body); json && json->is_object()) {
        std::optional<std::string> candidate;
        const auto& j = *json;
        if (auto e = j.find("error"); e != j.end() && e->is_string()) {
            candidate = e->get<std::string>();
        } else if (e != j.end() && e->is_object() && e->contains("message") && (*e)["message"].is_string()) {
            candidate = (*e)["message"].get<std::string>();
        } else if (auto m = j.find("message"); m != j.end() && m->is_string()) {
            candidate = m->get<std::string>();
        } else if (auto d = j.find("detail"); d != j.end() && d->is_string()) {
            candidate = d->get<std::string>();
        }
        if (candidate) message = std::string(base::trim_unicode_whitespace(*candidate));
    }
    if (message.empty()) message = std::string(base::truncate_chars(base::trim_unicode_whitespace(body), 200));
    if (message.empty()) message = vendor_status_text(status);
    return hearing_error_by_status(vendor, status, message);
}

// Separates a refused clip, a rejected key and a general failure, so that callers can tell them
// apart. A 404 counts as a refusal when not_found_refuses is set and otherwise as a general
// failure, as does a status such as 503.
Error hearing_error_by_status(std::string_view vendor, int status, const std::string& message, bool not_found_refuses) {
    const std::string name(vendor);
    switch (status) {
        case 404:
            if (!not_found_refuses) break;
            [[fallthrough]];
        case 400:
        case 402:
        case 413:
        case 415:
        case 422:
        case 429: return hearing_refused(name + " refused the clip: " + message);
        case 401:
        case 403: return hearing_key_rejected(name + " rejected the key: " + message);
        default: break;
    }
    return hearing_failed(name + " transcription failed (" + vendor_status_text(status) + "): " + message);
}

}  // namespace quorvane::server
