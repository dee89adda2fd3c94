#pragma once
// The one outbound HTTP client of image generation and its catalogs, and
// where each image vendor is reached.
#include <chrono>
#include <cstdint>
#include <string>

#include "quorvane/base/error.hpp"
#include "quorvane/net/client.hpp"
#include "quorvane/server/providers/image_vendors.hpp"

namespace quorvane::server {

// The most of one answer the client keeps (256 MiB).
inline constexpr std::size_t kMaxImageAnswerBytes = 256u << 20;

// User agent "quorvane-studio", 180 s for a whole request (a request may
// carry its own), redirects followed, TLS verified, answers of at most
// kMaxImageAnswerBytes. Made once, never freed.
const net::HttpClient& image_http_client();

// The API base of a vendor (scheme://host[:port], no trailing "/"), from its
// QUORVANE_PROVIDER_HOST_<KIND> setting or the vendor's public host.
Result<std::string> image_vendor_base(ImageVendor vendor);
// Siray's model catalog lives on a host of its own
// (QUORVANE_PROVIDER_CATALOG_HOST_SIRAY).
Result<std::string> siray_catalog_base();

// "503 Service Unavailable": the number and its reason phrase.
std::string status_text(int status);

// A poll interval or limit of a render flow, multiplied by the test-only
// setting QUORVANE_IMAGE_POLL_SCALE (a positive number, read once; 1 when
// unset or unreadable) so that a fake vendor can finish a render in moments.
std::chrono::milliseconds image_poll_time(double seconds);

// Whole seconds since the Unix epoch; 0 when the clock reads earlier.
std::uint64_t unix_seconds_now();

}  // namespace quorvane::server
