#pragma once
// What the transcription vendors share: one HTTP client, the send that
// repeats once after a connection that failed before any answer, the WAV
// file of a clip, a multipart form built by hand, and the reading of a
// vendor's error answer.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "quorvane/net/client.hpp"
#include "quorvane/server/hearing/vendors.hpp"

namespace quorvane::server {

// User agent "quorvane-studio", 90 s per whole request, pooled connections
// idle for more than 4 s are not reused.
const net::HttpClient& hearing_http_client();

// Sends `request`; a request whose connection failed, or that failed while
// being sent (a pooled connection the vendor had closed), is sent once more
// at once. A time-out is never repeated: the clip may already be billed.
Result<net::ClientResponse> send_with_retry(const net::HttpClient& client, const net::ClientRequest& request);

// A 44-byte RIFF/WAVE header (16-bit PCM) and the samples unchanged.
std::string wav_from_pcm(std::string_view pcm, std::uint32_t sample_rate, std::uint16_t channels);

// '"' -> "%22", CR -> "%0D", LF -> "%0A".
std::string quote_form_value(std::string_view text);

// multipart/form-data written byte for byte, with the boundary
// "quorvane-hearing-<ns since 1970>-<process-wide counter>".
class MultipartForm {
public:
    MultipartForm();
    explicit MultipartForm(std::string boundary) : boundary_(std::move(boundary)) {}
    void add_file(std::string_view name, std::string_view filename, std::string_view content_type,
                  std::string_view bytes);
    void add_text(std::string_view name, std::string_view value);
    struct Finished {
        std::string content_type;
        std::string body;
    };
    Finished finish() &&;
    const std::string& boundary() const { return boundary_; }

private:
    void open_part(std::string_view disposition);
    std::string boundary_;
    std::string body_;
};

// The kind and sentence of a refusing status with its message: 400, 402,
// 413, 415, 422, 429 (and 404 when `not_found_refuses`) "{vendor} refused the
// clip: {message}"; 401, 403 "{vendor} rejected the key: {message}"; else
// "{vendor} transcription failed ({status text}): {message}".
Error hearing_error_by_status(std::string_view vendor, int status, const std::string& message,
                              bool not_found_refuses = true);

// The failure of an answer outside 2xx: the vendor's `error`, `error.message`,
// `message` or `detail`, else the body, else the status; kind by status.
Error hearing_error_from_answer(std::string_view vendor, int status, std::string_view body);

}  // namespace quorvane::server
