#include "quorvane/base/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace quorvane::base {

std::string base64_encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    // EVP_EncodeBlock takes an int length: encode in pieces that are whole
    // multiples of three bytes so no padding lands in the middle.
    constexpr std::size_t kPiece = 3 * 1024 * 1024;
    std::size_t written = 0;
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, bytes.size() - at);
        written += static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                                            reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                                            static_cast<int>(n)));
    }
    out.resize(written);
    return out;
}

}  // namespace quorvane::base
