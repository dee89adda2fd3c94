#pragma once
// WebSocket frames made and read by hand, for tests that send on a raw
// connection (testing::RawConnection) so that they own its end and its pace.
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "quorvane/testing/raw_connection.hpp"

namespace quorvane::e2e {

// A client frame (masked, as a client must send them).
inline std::string client_frame(std::uint8_t opcode, std::string_view payload) {
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    std::string frame{static_cast<char>(0x80 | opcode)};
    if (payload.size() < 126) {
        frame += static_cast<char>(0x80 | payload.size());
    } else if (payload.size() <= 0xffff) {
        frame += static_cast<char>(0x80 | 126);
        for (int shift : {8, 0}) frame += static_cast<char>((payload.size() >> shift) & 0xff);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((payload.size() >> shift) & 0xff);
    }
    frame.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

// The payloads of the server's (unmasked) frames in `bytes`, joined, and the
// opcodes seen.
inline std::pair<std::string, std::vector<int>> server_frames(std::string_view bytes) {
    std::string payload;
    std::vector<int> opcodes;
    std::size_t at = 0;
    while (at + 2 <= bytes.size()) {
        std::size_t length = static_cast<unsigned char>(bytes[at + 1]) & 0x7f;
        std::size_t head = 2;
        if (length >= 126) {
            const std::size_t extra = length == 126 ? 2 : 8;
            if (at + 2 + extra > bytes.size()) break;
            length = 0;
            for (std::size_t i = 0; i < extra; ++i)
                length = (length << 8) | static_cast<unsigned char>(bytes[at + 2 + i]);
            head += extra;
        }
        if (at + head + length > bytes.size()) break;
        opcodes.push_back(static_cast<unsigned char>(bytes[at]) & 0x0f);
        payload.append(bytes.substr(at + head, length));
        at += head + length;
    }
    return {payload, opcodes};
}

// `total` bytes of numbered lines: a paste whose every byte can be told from
// the next.
inline std::string paste_text(std::size_t total) {
    std::string input;
    input.reserve(total);
    for (std::size_t i = 0; input.size() < total; ++i) input += "line " + std::to_string(i) + " of the paste.";
    input.resize(total);
    return input;
}

// `input` sent as binary frames of `chunk` bytes from a thread of its own;
// sent() counts the bytes that went. A paste still under way when it goes
// out of scope, whatever stopped the test, is cut off (the connection shut)
// and its thread joined.
class BackgroundPaste {
public:
    BackgroundPaste(testing::RawConnection& raw, std::string_view input, std::size_t chunk)
        : fd_(raw.fd()), thread_([this, &raw, input, chunk] {
              for (std::size_t at = 0; at < input.size(); at += chunk) {
                  if (!raw.send(client_frame(0x2, input.substr(at, chunk)))) return;
                  sent_ = std::min(at + chunk, input.size());
              }
          }) {}
    BackgroundPaste(const BackgroundPaste&) = delete;
    BackgroundPaste& operator=(const BackgroundPaste&) = delete;
    ~BackgroundPaste() {
        if (!thread_.joinable()) return;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
    }
    std::size_t sent() const { return sent_.load(); }
    // Waits for the paste to end (all sent, or the connection gone).
    void join() {
        if (thread_.joinable()) thread_.join();
    }

private:
    int fd_;
    std::atomic<std::size_t> sent_{0};
    std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace quorvane::e2e
