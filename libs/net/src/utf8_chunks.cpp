#include "quorvane/net/client.hpp"

namespace quorvane::net {

namespace {
// The length a UTF-8 lead byte announces (1 for anything that is not a lead).
std::size_t sequence_length(unsigned char c) {
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}
}  // namespace

std::string Utf8ChunkJoiner::push(std::string_view bytes) {
    pending_.append(bytes);
    const std::size_t n = pending_.size();
    std::size_t cut = n;
    // Look at most three bytes back for the lead byte of a sequence that the
    // piece did not finish.
    for (std::size_t i = n; i > 0 && n - i < 4; --i) {
        auto c = static_cast<unsigned char>(pending_[i - 1]);
        if ((c & 0xC0) == 0x80) continue;
        if (i - 1 + sequence_length(c) > n) cut = i - 1;
        break;
    }
    std::string out = pending_.substr(0, cut);
    pending_.erase(0, cut);
    return out;
}

std::string Utf8ChunkJoiner::finish() {
    std::string out;
    out.swap(pending_);
    return out;
}

}  // namespace quorvane::net
