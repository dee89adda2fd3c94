/*
 * Sends HTTP requests through libcurl, each on the calling thread, which blocks until the answer
 * is in or the transfer fails. A transfer borrows a lane (a multi and an easy handle), drives it
 * in run_one() and returns it when it succeeded, so its open connections serve later requests.
 * Curl's callbacks fill a Transfer on the stack, and the loop reads its counters to apply the idle
 * and stall limits. Requests that carry a key have redirects followed by run(), one run_one() per
 * hop; for the others curl follows them itself. A CancelToken wakes the loop from another thread.
 */
#include "quorvane/net/client.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "quorvane/base/json.hpp"
#include "quorvane/base/text.hpp"

namespace quorvane::net {

// Shared between the token and the transfers that run under it. `mu` guards `active`; `cancelled`
// is atomic so that the transfer loop can read it without the lock.
struct CancelToken::State {
    std::mutex mu;
    std::atomic<bool> cancelled{false};
    std::vector<CURLM*> active;  // transfers to wake when cancelled
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}
CancelToken::~CancelToken() = default;

void CancelToken::cancel() {
    std::lock_guard lock(state_->mu);
    // Set before the wake-ups, so a woken loop finds it true. The lock also keeps the handles
    // alive meanwhile: a transfer takes itself off the list under it before its lane can be freed.
    state_->cancelled = true;
    for (CURLM* multi : state_->active) curl_multi_wakeup(multi);
}

bool CancelToken::is_cancelled() const { return state_->cancelled; }

ClientRequest ClientRequest::get(std::string url) {
    ClientRequest r;
    r.url = std::move(url);
    return r;
}

ClientRequest ClientRequest::json(std::string method, std::string url, const nlohmann::json& body) {
    ClientRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.headers.set("Content-Type", "application/json");
    // With `replace`, text that is not valid UTF-8 goes out with replacement characters; the
    // default handler would throw.
    r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return r;
}

Result<nlohmann::json> ClientResponse::json() const {
    auto value = base::parse_json(body, base::tagged_json_options());
    if (!value)
        return fail(Error::Kind::Parse,
                    "response (status " + std::to_string(status) + ") is not JSON: " + value.error().message);
    return value;
}

namespace {

using Clock = std::chrono::steady_clock;

// Blanks around a response header's name and value.
constexpr std::string_view kHeaderBlanks = " \t\r\n";

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The request as error sentences name it: its method and address_in_messages.
std::string describe(const ClientRequest& request) { return request.method + " " + address_in_messages(request.url); }

bool is_redirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Whole seconds are written as such: 30000 gives "30 s", 1500 gives "1500 ms".
std::string stall_text(const Timeouts& timeouts) {
    const auto ms = timeouts.stall.count();
    return "stalled: less than " + std::to_string(timeouts.stall_rate) + " bytes a second for " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

// What one transfer has received so far, handed to curl's callbacks as their user pointer. They
// run inside curl_multi_perform on the caller's thread, so nothing here needs a lock.
struct Transfer {
    ClientResponse response;
    const ChunkCallback* on_chunk = nullptr;
    const HeadCallback* on_head = nullptr;
    bool head_delivered = false;
    // Together with `too_large`, this tells run_one() why a write was refused; curl itself reports
    // the same write error for both.
    bool stopped_by_callback = false;
    bool too_large = false;
    std::size_t max_body_bytes = 0;
    bool head_seen = false;
    bool binary = false;
    // The redirect is the client's to follow or answer: its body goes nowhere.
    bool hold_redirects = false;
    Clock::time_point last_activity = Clock::now();
    // Only grows, also across redirects, so the stall check can take the difference between two
    // readings.
    std::uint64_t moved = 0;  // bytes of heads and bodies, both ways
    Utf8ChunkJoiner joiner;

    // Runs the head callback at most once: before the first piece of the body, or from run_one()
    // at the end when no body came.
    void deliver_head() {
        if (head_delivered) return;
        head_delivered = true;
        if (on_head && *on_head) (*on_head)(response.status, response.headers);
    }

    // Curl calls this for each header line of each response. Returning anything but the size it
    // passed would abort the transfer.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        std::string_view line(data, size * count);
        t.last_activity = Clock::now();
        t.moved += line.size();
        if (line.starts_with("HTTP/")) {
            // A new response head (after 1xx or a redirect) replaces the last.
            t.response.headers = Headers{};
            auto space = line.find(' ');
            // In "HTTP/1.1 404 Not Found" the first space is at 8, so the three characters from 9
            // on give 404. A status line without a space gives 0.
            t.response.status =
                space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
            t.head_seen = true;
            return size * count;
        }
        auto colon = line.find(':');
        // The blank line that ends a head has no colon and is skipped.
        if (colon != std::string_view::npos)
            t.response.headers.add(std::string(base::trim_chars(line.substr(0, colon), kHeaderBlanks)),
                                   std::string(base::trim_chars(line.substr(colon + 1), kHeaderBlanks)));
        return size * count;
    }

    // The streamed request body: pieces from the source, copied out as curl asks.
    const std::function<Result<std::string>()>* body_stream = nullptr;
    std::string upload;
    std::size_t upload_at = 0;
    bool upload_done = false;

    // Hands curl the current piece in as many calls as its buffer needs: a piece of 100000 bytes
    // with room for 65536 goes out as 65536 and then 34464. An empty piece from the source marks
    // the end; the 0 then returned tells curl that the upload is complete.
    static std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        while (t.upload_at == t.upload.size() && !t.upload_done) {
            auto piece = (*t.body_stream)();
            // Ends the transfer with a curl error, which run_one() turns into the failure it
            // returns.
            if (!piece) return CURL_READFUNC_ABORT;
            t.upload = std::move(*piece);
            t.upload_at = 0;
            if (t.upload.empty()) t.upload_done = true;
        }
        const std::size_t n = std::min(size * count, t.upload.size() - t.upload_at);
        std::memcpy(buffer, t.upload.data() + t.upload_at, n);
        t.upload_at += n;
        t.last_activity = Clock::now();
        t.moved += n;
        return n;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        const std::size_t n = size * count;
        t.last_activity = Clock::now();
        t.moved += n;
        // Claims the bytes as consumed; a smaller count would make curl fail the transfer and the
        // redirect's target would be lost.
        if (t.hold_redirects && is_redirect(t.response.status)) return n;
        if (!t.on_chunk) {
            // Checked before appending, so the kept body never passes the limit; 0 means no limit.
            // Streamed bodies are not bounded here, as they are not collected.
            if (t.max_body_bytes != 0 && t.response.body.size() + n > t.max_body_bytes) {
                t.too_large = true;
                return CURL_WRITEFUNC_ERROR;
            }
            t.response.body.append(data, n);
            return n;
        }
        t.deliver_head();
        if (t.binary) {
            if (n > 0 && !(*t.on_chunk)(std::string_view(data, n))) {
                t.stopped_by_callback = true;
                return CURL_WRITEFUNC_ERROR;
            }
            return n;
        }
        // The joiner may hold bytes back, in which case the text is empty and the callback is not
        // called; run_one() delivers the remainder from finish().
        std::string text = t.joiner.push(std::string_view(data, n));
        if (!text.empty() && !(*t.on_chunk)(text)) {
            t.stopped_by_callback = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return n;
    }
};

// Serves one transfer at a time. Open connections belong to the multi handle, which is why the
// pair is kept together between requests.
struct Lane {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
};

}  // namespace

std::string address_in_messages(std::string_view address) {
    // "u:p@h/x?q=1" becomes "h/x": the query is cut first, then everything up to the "@". This
    // keeps passwords and keys in a query out of error texts.
    std::string url(address.substr(0, address.find_first_of("?#")));
    const std::size_t scheme_end = url.find("://");
    const std::size_t host_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    // Without a slash find gives npos, and the minimum turns it into the end of the text.
    const std::size_t authority_end = std::min(url.find('/', host_start), url.size());
    // The last "@" of the authority counts, so a password that itself contains one is removed
    // whole. One further on, in the path, is left alone.
    const std::size_t at = url.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
    if (at != std::string::npos && at >= host_start && at < authority_end) url.erase(host_start, at + 1 - host_start);
    return url;
}

struct HttpClient::Impl {
    ClientOptions options;
    CURLSH* share = nullptr;
    // One mutex for each kind of shared data, so a DNS lookup does not hold up a TLS session
    // lookup.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> share_locks;
    std::mutex lanes_mu;
    std::vector<Lane> idle_lanes;  // each keeps its connections open for reuse

    // Curl calls this from whichever thread is transferring. Shared and exclusive access are
    // treated alike: both take the mutex.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Impl*>(self)->share_locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Impl*>(self)->share_locks[data].unlock(); }

    // The lane used last goes out first, as its connections are the likeliest to be still open. A
    // new lane may hold null handles when curl cannot allocate; run_one() checks for that.
    Lane take_lane() {
        {
            std::lock_guard lock(lanes_mu);
            if (!idle_lanes.empty()) {
                Lane lane = idle_lanes.back();
                idle_lanes.pop_back();
                // Clears the previous request's options, among them pointers to a Transfer that no
                // longer exists. The open connections stay with the multi handle.
                curl_easy_reset(lane.easy);
                return lane;
            }
        }
        return Lane{curl_multi_init(), curl_easy_init()};
    }

    void give_back(Lane lane) {
        std::lock_guard lock(lanes_mu);
        // At most 16 lanes wait idle; one returned beyond that is closed along with its
        // connections. The easy handle must already be off the multi handle.
        if (idle_lanes.size() < 16) {
            idle_lanes.push_back(lane);
            return;
        }
        curl_easy_cleanup(lane.easy);
        curl_multi_cleanup(lane.multi);
    }

    Result<ClientResponse> run(const ClientRequest& request, const ChunkCallback* on_chunk, const HeadCallback* on_head,
                               const CancelToken* cancel, FailureStage* stage = nullptr);
    // One transfer. With `redirect_to` set, curl follows nothing: a redirect
    // answer comes back with its target there and its body dropped.
    Result<ClientResponse> run_one(const ClientRequest& request, const ChunkCallback* on_chunk,
                                   const HeadCallback* on_head, const CancelToken* cancel, FailureStage* stage,
                                   std::string* redirect_to);
};

HttpClient::HttpClient(ClientOptions options) : impl_(std::make_unique<Impl>()) {
    // Must come before any other curl call in the process's first client.
    global_init();
    impl_->options = std::move(options);
    impl_->share = curl_share_init();
    curl_share_setopt(impl_->share, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(impl_->share, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    // Curl keeps this raw pointer for the lock callbacks, so the Impl must stay at its address
    // until the share is cleaned up.
    curl_share_setopt(impl_->share, CURLSHOPT_USERDATA, impl_.get());
    // Lanes share resolved names and TLS sessions, so a new lane can skip a lookup or resume a
    // session. Connections are not shared between lanes.
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(impl_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

// No transfer may still be running: its lane is not in the idle list, and it still uses the share.
// The lanes go first, because curl refuses to clean up a share that easy handles are attached to.
HttpClient::~HttpClient() {
    for (auto& lane : impl_->idle_lanes) {
        curl_easy_cleanup(lane.easy);
        curl_multi_cleanup(lane.multi);
    }
    curl_share_cleanup(impl_->share);
}

Result<ClientResponse> HttpClient::send(const ClientRequest& request, const CancelToken* cancel) const {
    return impl_->run(request, nullptr, nullptr, cancel);
}

Result<ClientResponse> HttpClient::send_staged(const ClientRequest& request, const CancelToken* cancel) const {
    // The answer for failures that curl did not report with a code of its own, such as a
    // cancellation, the idle limit or a body over the size limit: run_one() leaves the stage
    // untouched for those.
    FailureStage stage = FailureStage::Receive;
    auto answer = impl_->run(request, nullptr, nullptr, cancel, &stage);
    if (!answer) return fail(std::move(answer).error().because(stage));
    return std::move(*answer);
}

Result<ClientResponse> HttpClient::stream(const ClientRequest& request, const ChunkCallback& on_chunk,
                                          const HeadCallback& on_head, const CancelToken* cancel) const {
    return impl_->run(request, &on_chunk, &on_head, cancel);
}

namespace {

FailureStage stage_of(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR: return FailureStage::Connect;
        // Nothing at all came back: the request, or the connection it went
        // on, did not get through.
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING: return FailureStage::Send;
        default: return FailureStage::Receive;
    }
}

// Decides in run() who follows redirects. A key in some other header, or in the body or the
// address, is noticed only when the caller sets the request's flag.
bool carries_key(const ClientRequest& request) {
    return request.carries_key || request.headers.contains("key") || request.headers.contains("xi-api-key") ||
           request.headers.contains("Authorization");
}

// Scheme, host and port (the scheme's default when none is written); empty
// when the address does not parse.
std::string origin_of(const std::string& url) {
    CURLU* parsed = curl_url();
    std::string origin;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        // With the default port filled in, an https address without a port and one with 443
        // written out yield the same origin.
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
            origin = base::ascii_lower(scheme) + "://" + base::ascii_lower(host) + ":" + port;
        // The pointers start as null and curl_free accepts null, so this also covers a part that
        // could not be read.
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return origin;
}

// The next hop of a followed redirect, as curl itself would make it: 303, and
// 301/302 after a POST, ask again with GET and no body.
ClientRequest next_hop(const ClientRequest& request, int status, std::string url) {
    ClientRequest next = request;
    next.url = std::move(url);
    // A POST answered with 302 becomes a GET without a body, while a PUT answered with 302, or a
    // POST with 307, is repeated unchanged. The other headers stay, the key included, so the
    // caller must have checked the origin.
    if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
        next.method = "GET";
        next.body.clear();
        next.multipart.clear();
        next.headers.remove("Content-Type");
    }
    return next;
}

}  // namespace

Result<ClientResponse> HttpClient::Impl::run(const ClientRequest& request, const ChunkCallback* on_chunk,
                                             const HeadCallback* on_head, const CancelToken* cancel,
                                             FailureStage* stage) {
    // A key must never reach another host, so keyed requests follow by hand
    // and only within their own origin.
    if (!options.follow_redirects || !carries_key(request))
        return run_one(request, on_chunk, on_head, cancel, stage, nullptr);
    // Owns the request of the current hop; empty during the first, which uses the caller's request
    // without a copy.
    std::optional<ClientRequest> hop;
    for (int hops = 0;; ++hops) {
        const ClientRequest& current = hop ? *hop : request;
        std::string target;
        // Each hop is a transfer of its own, so the time limits start afresh with it.
        auto answer = QV_TRY(run_one(current, on_chunk, on_head, cancel, stage, &target));
        // At most 10 redirects are followed, so 11 requests go out at the most. The target is
        // compared with the first address, not the previous hop's. A streamed body cannot be
        // followed, since its pieces have been consumed.
        const bool follow = !target.empty() && hops < 10 && !current.body_stream && same_origin(target, request.url);
        if (!follow) {
            // run_one() held this head back in case the redirect would be followed. Now the
            // redirect is the final answer, so the receiver gets its head; its body was dropped.
            if (!target.empty() && on_head && *on_head) (*on_head)(answer.status, answer.headers);
            return answer;
        }
        // next_hop() builds the whole new request before the assignment overwrites the one that
        // `current` refers to.
        hop = next_hop(current, answer.status, std::move(target));
    }
}

Result<ClientResponse> HttpClient::Impl::run_one(const ClientRequest& request, const ChunkCallback* on_chunk,
                                                 const HeadCallback* on_head, const CancelToken* cancel,
                                                 FailureStage* stage, std::string* redirect_to) {
    if (cancel && cancel->is_cancelled()) return fail(Error::Kind::Cancelled, describe(request) + ": cancelled");
    // A request's own timeouts replace the client's as a set; they are not merged field by field.
    const Timeouts timeouts = request.timeouts.value_or(options.timeouts);
    Lane lane = take_lane();
    if (!lane.multi || !lane.easy) return fail(Error::Kind::Internal, "could not set up an HTTP transfer");
    CURL* easy = lane.easy;

    Transfer transfer;
    transfer.on_chunk = on_chunk;
    transfer.on_head = on_head;
    transfer.max_body_bytes = options.max_body_bytes;
    transfer.binary = request.binary;
    transfer.hold_redirects = redirect_to != nullptr;
    char error_buffer[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // The path goes out as the caller wrote it. Callers percent-encode the
    // outside values they put into a path, but "." and ".." stay as they are,
    // and curl would otherwise fold such a segment into its neighbours and
    // send the request to another path of the same host.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    // Keeps curl from using signals for its timeouts, which would not work with several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SHARE, share);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, options.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
    // Off when run() follows by hand; curl then only reports the target.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, options.follow_redirects && !redirect_to ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    if (options.max_idle_age)
        curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, static_cast<long>(options.max_idle_age->count()));
    // An HTTP client speaks HTTP: neither the first address nor a redirect
    // may lead it to file://, ftp:// or any other scheme curl knows.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Curl takes 0 here as its own default connect timeout, and 0 for the total as no limit.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);

    // Curl does not copy the list, so it is freed only after the transfer has ended.
    curl_slist* header_list = nullptr;
    // The length of a stream is not known when the head goes out.
    if (request.body_stream) header_list = curl_slist_append(header_list, "Transfer-Encoding: chunked");
    for (const auto& [name, value] : request.headers) {
        // An empty value removes a header curl would add itself (e.g. "Expect").
        std::string line = value.empty() ? name + ":" : name + ": " + value;
        // Curl copies the line, so the temporary string may go.
        header_list = curl_slist_append(header_list, line.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);

    curl_mime* mime = nullptr;
    if (!request.multipart.empty()) {
        mime = curl_mime_init(easy);
        for (const auto& part : request.multipart) {
            curl_mimepart* p = curl_mime_addpart(mime);
            curl_mime_name(p, part.name.c_str());
            if (part.file) {
                // Read from disk while the transfer sends it, so the file must stay in place until
                // then; curl_mime_data copies its bytes at once.
                curl_mime_filedata(p, part.file->c_str());
            } else {
                curl_mime_data(p, part.data.data(), part.data.size());
            }
            if (!part.filename.empty()) curl_mime_filename(p, part.filename.c_str());
            if (!part.content_type.empty()) curl_mime_type(p, part.content_type.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
        // A multipart body makes the request a POST; this changes only the method's name on the
        // wire.
        if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.body_stream) {
        transfer.body_stream = &request.body_stream;
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Transfer::on_read);
        curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
        if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET" && request.body.empty()) {
        // A GET with a body does not come here: it takes the last branch and is sent like a POST
        // under the name GET.
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        // Tells curl to expect no body; with only the method's name changed, it would wait for one
        // the server never sends.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        // The explicit size lets the body contain zero bytes. Curl keeps only the pointer given
        // next, so the request must outlive the transfer.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    curl_multi_add_handle(lane.multi, easy);
    std::shared_ptr<CancelToken::State> cancel_state = cancel ? cancel->state() : nullptr;
    if (cancel_state) {
        // A cancel that came after the check at the top finds no handle to wake, but the loop
        // tests the flag before its first wait.
        std::lock_guard lock(cancel_state->mu);
        cancel_state->active.push_back(lane.multi);
    }

    std::optional<Error> failure;
    Clock::time_point span_start = Clock::now();
    std::uint64_t span_moved = 0;
    int running = 1;
    // Each round lets curl do what it can, checks the limits and then sleeps until there is
    // traffic, a wake-up or the nearest limit.
    while (running) {
        CURLMcode mc = curl_multi_perform(lane.multi, &running);
        if (mc != CURLM_OK) {
            failure = Error(Error::Kind::Io, describe(request) + ": " + curl_multi_strerror(mc));
            break;
        }
        if (!running) break;
        int wait_ms = 1000;
        // The idle limit starts with the first response head. Until then a slow server is bounded
        // by the total and stall limits.
        if (timeouts.idle.count() > 0 && transfer.head_seen) {
            auto idle_for = Clock::now() - transfer.last_activity;
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timeouts.idle - idle_for).count();
            if (left <= 0) {
                failure = Error(Error::Kind::Timeout,
                                describe(request) + ": no data for " + std::to_string(timeouts.idle.count()) + " ms");
                break;
            }
            // With an idle limit of 5000 ms and the last byte 4700 ms ago, the wait is 300 ms, so
            // the limit is noticed on time.
            wait_ms = static_cast<int>(std::min<long long>(wait_ms, left));
        }
        if (timeouts.stall.count() > 0) {
            const auto now = Clock::now();
            if (now - span_start >= timeouts.stall) {
                // At 100 bytes a second over 30000 ms, a span must move 3000 bytes. The first span
                // starts before the connection is made, so connecting counts towards it.
                const auto least = timeouts.stall_rate * static_cast<std::uint64_t>(timeouts.stall.count()) / 1000;
                if (transfer.moved - span_moved < least) {
                    failure = Error(Error::Kind::Timeout, describe(request) + ": " + stall_text(timeouts));
                    break;
                }
                // Spans follow one another and do not slide: a transfer that goes quiet just after
                // moving enough is ended at the close of the next span, not of this one.
                span_start = now;
                span_moved = transfer.moved;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(span_start + timeouts.stall - now).count();
            // At least 1 ms, so that a fraction left over does not make the loop spin. The upper
            // bound is never below 1, as the idle check has already ended a transfer with nothing
            // left.
            wait_ms = static_cast<int>(std::clamp<long long>(left, 1, wait_ms));
        }
        if (cancel_state && cancel_state->cancelled) break;
        curl_multi_poll(lane.multi, nullptr, 0, wait_ms, nullptr);
        // Leaves before curl runs again, so no callback is called after the cancellation was seen.
        if (cancel_state && cancel_state->cancelled) break;
    }
    // The flag wins even when the transfer finished in the same moment: the caller then gets
    // Cancelled, not the answer.
    if (!failure && cancel_state && cancel_state->cancelled)
        failure = Error(Error::Kind::Cancelled, describe(request) + ": cancelled");

    if (!failure) {
        CURLcode code = CURLE_OK;
        int left = 0;
        // Only one easy handle is on this multi handle, so the result found is this transfer's.
        // Draining the queue leaves nothing for the lane's next user.
        while (CURLMsg* msg = curl_multi_info_read(lane.multi, &left)) {
            if (msg->msg == CURLMSG_DONE) code = msg->data.result;
        }
        // The transfer's own flags come before curl's code, which would name only a failed write.
        if (transfer.too_large) {
            failure = Error(Error::Kind::Io, describe(request) + ": answer too large: over " +
                                                 std::to_string(transfer.max_body_bytes) + " bytes");
        } else if (transfer.stopped_by_callback) {
            failure = Error(Error::Kind::Cancelled, describe(request) + ": stopped by the receiver");
        } else if (code != CURLE_OK) {
            // The buffer holds the more precise text when curl wrote one; otherwise the code's
            // general description serves.
            std::string reason = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
            auto kind = code == CURLE_OPERATION_TIMEDOUT ? Error::Kind::Timeout : Error::Kind::Io;
            failure = Error(kind, describe(request) + ": " + reason);
            // A connection reset before the first byte of an answer means the
            // request never got through, however curl names it.
            if (stage) *stage = code == CURLE_RECV_ERROR && !transfer.head_seen ? FailureStage::Send : stage_of(code);
        }
    }

    if (!failure && redirect_to && is_redirect(transfer.response.status)) {
        char* target = nullptr;
        // The target is already resolved to a full address. Its memory belongs to the easy handle,
        // so it is copied before the lane is given away.
        if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) *redirect_to = target;
    }
    if (cancel_state) {
        std::lock_guard lock(cancel_state->mu);
        // Must precede any cleanup of the lane, or a cancel() from another thread could wake a
        // freed handle.
        std::erase(cancel_state->active, lane.multi);
    }
    // Detaches the easy handle first; the header list and the form it used may be freed only after
    // that.
    curl_multi_remove_handle(lane.multi, easy);
    curl_slist_free_all(header_list);
    if (mime) curl_mime_free(mime);
    // The buffer is on this stack frame, while a returned lane's handle lives on.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    if (failure) {
        // A half-read connection is not reusable; drop the lane with it.
        curl_easy_cleanup(lane.easy);
        curl_multi_cleanup(lane.multi);
        return std::unexpected(std::move(*failure));
    }
    // Done before the last callbacks, so a receiver that sends another request from there can
    // already use this lane.
    give_back(lane);

    // Skipped for a redirect with a target: run() may follow it, and the receiver should see only
    // the final answer.
    if (on_chunk && !(redirect_to && !redirect_to->empty())) {
        transfer.deliver_head();
        std::string rest = transfer.joiner.finish();
        // The callback's result is ignored, since nothing is left to stop.
        if (!rest.empty()) (*on_chunk)(rest);
    }
    return std::move(transfer.response);
}

bool same_origin(const std::string& a, const std::string& b) {
    const std::string origin = origin_of(a);
    // An address that does not parse matches nothing, not even itself, so run() never follows a
    // redirect to or from one.
    return !origin.empty() && origin == origin_of(b);
}

}  // namespace quorvane::net
