#pragma once
// The page's calls as requests on the app's own scheme: POST
// quorvane://localhost/ipc/<percent-encoded name> with a JSON or raw body and
// the page's headers. Every request is checked first, by what it says about
// itself and before anything of its body is read (only the bridge of the
// app's own page reaches native code), then routed: application commands to
// dispatch_native_command, granted platform commands to the window, the
// event hub or the app's identity. No GTK in here: the window transport and
// quorvane_desktop_call share it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvane/desktop/commands/command_host.hpp"
#include "quorvane/desktop/context/app_context.hpp"

namespace quorvane::desktop {

// The window operations the page may ask for. The real window does them on
// the GTK main thread; quorvane_desktop_call keeps a record of them.
class PlatformWindow {
public:
    virtual ~PlatformWindow() = default;
    virtual bool is_fullscreen() = 0;
    virtual bool is_maximized() = 0;
    virtual void maximize() = 0;
    virtual void minimize() = 0;
    virtual void toggle_maximize() = 0;
    virtual void close() = 0;
    virtual void set_fullscreen(bool on) = 0;
    virtual void start_dragging() = 0;
    // "East", "North", "NorthEast", "NorthWest", "South", "SouthEast", "SouthWest", "West".
    virtual Result<void> start_resize_dragging(std::string_view direction) = 0;
};

struct IpcRequest {
    std::string method;                   // "POST", "OPTIONS"
    std::string command;                  // percent-decoded name
    std::optional<std::string> origin;    // the Origin header (the window: else the Referer's origin)
    std::optional<std::string> call_key;  // the bridge's key header (kCallKeyHeader)
    std::string window = "main";          // label of the window whose page called
    std::string content_type;
    std::optional<std::uint64_t> body_size;  // the Content-Length, when given
    Bytes body;
    CallHeaders headers;
    // Arguments read already (quorvane_desktop_call); the body is not read then.
    std::optional<CallPayload> payload;
};

struct IpcResponse {
    int status = 200;
    std::string content_type;
    Bytes body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The header the bridge sends its key in.
inline constexpr std::string_view kCallKeyHeader = "X-Quorvane-Call-Key";
// The largest body a call may have (a 4000 x 3000 RGBA picture is 48 MB).
inline constexpr std::uint64_t kMaxCallBody = 512ull << 20;
std::string body_too_large_message();

class IpcHandler {
public:
    // `dev_origin`: the development page's origin, which counts as the app's
    // own when the development switch is on. `call_key`: the window's
    // per-boot key, which only the bridge of its top frame knows; a request
    // without it is not the page's (none: the caller vouches for its
    // requests, as quorvane_desktop_call does). `page`: the page of that
    // window, which alone hears the channels its calls pass (none: every page).
    IpcHandler(CommandHost& host, const AppContext& context, PlatformWindow& window,
               std::optional<std::string> dev_origin, std::optional<std::string> call_key = std::nullopt,
               std::shared_ptr<PageLink> page = nullptr);

    // The answer for a request that goes no further than its headers: a
    // preflight, a refusal, a body too large. None when the body may be read
    // and the request handled. Nothing of the body is looked at.
    std::optional<IpcResponse> screen(const IpcRequest& request) const;

    // Answers through `respond` exactly once: at once, or later from the
    // task pool (task commands). The transport moves it to its own thread.
    // Screens the request first.
    void handle(IpcRequest request, std::function<void(IpcResponse)> respond);

    // Whether a request with this Origin header comes from the app's own
    // page; a request that names no origin does not.
    bool is_local(const std::optional<std::string>& origin) const;

private:
    bool is_page(const IpcRequest& request) const;
    RequestSource source_of(const IpcRequest& request) const;
    IpcResponse with_cors(IpcResponse response, const IpcRequest& request) const;
    CommandOutcome platform_command(std::string_view name, const CallPayload& payload);

    CommandHost& host_;
    const AppContext& context_;
    PlatformWindow& window_;
    std::optional<std::string> dev_origin_;
    std::optional<std::string> call_key_;
    std::shared_ptr<PageLink> page_;
};

// The answer of one asset request: 200 with the bytes, or 404 with the
// "asset not found" text. Every answer names the app's origin in
// Access-Control-Allow-Origin; no Content-Security-Policy is sent.
IpcResponse asset_response(const AssetMap& assets, std::string_view path);

// The path of a request URL of the app's origin ("/a/b?x" for
// "quorvane://localhost/a/b?x"); none for another origin.
std::optional<std::string> app_path(std::string_view url);

// "/ipc/<percent-encoded name>" -> the decoded name; none for other paths.
std::optional<std::string> ipc_command_name(std::string_view path);

}  // namespace quorvane::desktop
