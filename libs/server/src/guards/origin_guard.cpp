/*
 * Judges requests by their Host and Origin headers before they reach a handler. origin_guard_with
 * reads both, asks origin_refusal for a verdict when there is a readable Origin, and then calls
 * the next handler or answers 403. The dev origins sit in a process-wide cell that set_dev_origins
 * fills once and that is read without a lock, so they have to be set before requests arrive.
 * Origins seen and refusals made are logged through a shared set that holds back repeats and stops
 * at a cap.
 */
#include "quorvane/server/guards/origin_guard.hpp"

#include <cstdio>
#include <mutex>

#include "common/log_once.hpp"
#include "quorvane/base/log.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::server {

namespace {

auto log() { return base::logger("quorvane_server::modules::origin_guard"); }

detail::LogOnceSet& origin_log_set() {
    static detail::LogOnceSet set(detail::kGuardLogOnceCap);
    return set;
}

void origin_log_once(const std::string& line, bool warning) {
    switch (origin_log_set().admit(line)) {
        case detail::LogOnceSet::Verdict::Skip: return;
        case detail::LogOnceSet::Verdict::WriteCapNotice:
            log()->warn("origin guard: {} distinct lines logged; further ones are not logged", origin_log_set().cap());
            return;
        case detail::LogOnceSet::Verdict::Write: break;
    }
    if (warning)
        log()->warn("{}", line);
    else
        log()->info("{}", line);
}

// Text in double quotes with '"' and '\' escaped and a tab as \t (the value
// is already known to be header text).
std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\t') {
            out += "\\t";
            continue;
        }
        out += c;
    }
    out += '"';
    return out;
}

// Runs its logging once per process, so the line describes the first request to arrive and shows
// whether it carried an Origin at all.
void announce_origin_guard(const net::OriginAllowList& allow, std::string_view method, std::string_view path,
                           std::optional<std::string_view> origin) {
    static std::once_flag once;
    std::call_once(once, [&] {
        log()->info("origin guard: active ({}; dev origins: {}); first request {} {} carried {}", "ENFORCING",
                    net::describe_origins(allow), base::escape_control_chars(method), base::escape_control_chars(path),
                    origin ? "Origin " + quoted_text(*origin) : "NO Origin header");
    });
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

net::Response guard_refusal(std::string_view sentence) { return net::Response::text(403, std::string(sentence)); }

// Keeps the first four pieces between slashes, and the leading slash makes the first one empty:
// "/api/video/stream/42" becomes "/api/video/stream". Distinct ids further down thus share one log
// line and do not use up the cap.
std::string short_path(std::string_view path) {
    std::string out;
    std::size_t pieces = 0, pos = 0;
    while (pieces < 4) {
        auto slash = path.find('/', pos);
        if (pieces > 0) out += '/';
        out += path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
        ++pieces;
        if (slash == std::string_view::npos) break;
        pos = slash + 1;
    }
    return out;
}

// Accepts tabs and printable ASCII, and also an empty value. Callers use it before they treat a
// header as text.
bool is_header_text(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

std::string header_debug(std::string_view value) {
    std::string out = "\"";
    // The unsigned type matters for the hex form: a byte of 0xFF prints as \xff, where a negative
    // char would widen to \xffffffff and be cut off by the buffer.
    for (unsigned char c : value) {
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\t' || (c >= 0x20 && c <= 0x7E)) {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%x", c);
            out += buf;
        }
    }
    out += '"';
    return out;
}

// Keeps a missing header, None, apart from one that is present but empty, Some("").
std::string optional_header_debug(std::optional<std::string_view> value) {
    return value ? "Some(" + header_debug(*value) + ")" : "None";
}

// The host test comes first, so a foreign host is refused even on plugin paths and for listed
// origins. This catches a foreign site name that resolves to this machine, because the browser
// still sends that name as Host. Browser extensions are admitted under /bridge/ alone, and the
// last two returns differ just in the sentence they give.
std::optional<std::string_view> origin_refusal(const net::OriginAllowList& allow, std::string_view path,
                                               std::optional<std::string_view> host, std::string_view origin) {
    if (host && !net::is_loopback_host(*host)) return kForeignHostSentence;
    if (path == "/plugin" || starts_with(path, "/plugin/")) return std::nullopt;
    if (starts_with(path, "/bridge/") &&
        (starts_with(origin, "chrome-extension://") || starts_with(origin, "moz-extension://")))
        return std::nullopt;
    if (allow.allows(origin)) return std::nullopt;
    if (net::is_loopback_origin(origin)) return kLoopbackPageSentence;
    return kForeignPageSentence;
}

net::Response origin_guard_with(const net::OriginAllowList& allow, net::Request& request, const net::Next& next) {
    const std::string_view path = request.path;
    const auto raw_origin = request.header("Origin");
    std::optional<std::string_view> origin;
    // When the header is present but not plain text, origin stays empty while raw_origin is set;
    // the test for that pair below refuses the request on any path.
    if (raw_origin && is_header_text(*raw_origin)) origin = raw_origin;

    announce_origin_guard(allow, request.method, path, origin);
    if (raw_origin) origin_log_once("origin guard: saw origin " + header_debug(*raw_origin), false);

    const auto raw_host = request.header("Host");
    std::optional<std::string_view> host;
    if (raw_host) {
        if (is_header_text(*raw_host)) host = raw_host;
    } else {
        // Without a Host header, the authority inside an absolute request target can still name
        // the host.
        host = net::target_authority(request.target);
    }

    std::optional<std::string_view> reason;
    if (raw_origin && !origin) {
        reason = kForeignPageSentence;
    } else if (origin) {
        // Requests without an Origin, as command-line tools and plain page loads send them, skip
        // this call and are judged by host alone.
        reason = origin_refusal(allow, path, host, *origin);
    } else if (host && !net::is_loopback_host(*host)) {
        reason = kForeignHostSentence;
    }
    if (!reason) return next(request);

    origin_log_once("origin guard: refused " + base::escape_control_chars(request.method) + " " +
                        base::escape_control_chars(short_path(path)) + ": " + std::string(*reason) + " (host " +
                        optional_header_debug(raw_host) + ", origin " + optional_header_debug(raw_origin) + ")",
                    true);
    return guard_refusal(*reason);
}

namespace {

struct DevOriginCell {
    std::once_flag once;
    net::OriginAllowList list;
};

DevOriginCell& dev_origin_cell() {
    static DevOriginCell cell;
    return cell;
}

}  // namespace

// Just the first list is kept; later calls change nothing, which lets dev_origins hand out a
// reference that stays valid and unchanged while requests run.
void set_dev_origins(net::OriginAllowList list) {
    auto& cell = dev_origin_cell();
    std::call_once(cell.once, [&] { cell.list = std::move(list); });
}

const net::OriginAllowList& dev_origins() { return dev_origin_cell().list; }

net::Response origin_guard_layer(net::Request& request, const net::Next& next) {
    return origin_guard_with(dev_origins(), request, next);
}

}  // namespace quorvane::server
