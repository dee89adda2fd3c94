#pragma once
// Compressed answers: large JSON bodies go gzip- or Brotli-coded to a client
// that says it takes them (Accept-Encoding), so a page need not pull tens of
// megabytes of graph over the wire.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane::net {

struct Request;
struct Response;

enum class ContentCoding { identity, gzip, br };

// The coding for an answer to `request`: gzip when the client takes it (it
// is made on several threads), else br, else identity. A coding with q=0 is
// refused; "*" stands for every coding not named.
ContentCoding accepted_coding(const Request& request);

// The coding for bytes coded once and kept (a page's files): br when the
// client takes it (the smaller answer, and its cost is paid once), else gzip,
// else identity.
ContentCoding accepted_kept_coding(const Request& request);

std::string_view coding_name(ContentCoding coding);

// `body` in `coding`: one gzip member, or one Brotli stream; identity copies.
std::string encode_body(std::string_view body, ContentCoding coding);

// The same at the codings' best ratio, for bytes coded once and kept.
std::string encode_kept_body(std::string_view body, ContentCoding coding);

// Bodies smaller than this go as they are: coding them saves little.
inline constexpr std::size_t kCompressMinBytes = 32 * 1024;

// Codes a finished in-memory JSON answer of at least kCompressMinBytes when
// the client takes a coding, and says so in Content-Encoding and Vary. An
// answer already coded, streamed, or of another type is left as it is.
void compress_reply(const Request& request, Response& response);

}  // namespace quorvane::net
