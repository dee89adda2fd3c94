#include "quorvane/desktop/shell/window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "quorvane/base/hash.hpp"
#include "quorvane/base/text.hpp"

#include "quorvane/desktop/context/assets.hpp"
#include "quorvane/desktop/files/downloads.hpp"
#include "quorvane/desktop/files/external_files.hpp"
#include "quorvane/desktop/shell/bridge_script.hpp"
#include "quorvane/desktop/shell/ipc.hpp"
#include "quorvane/desktop/shell/main_loop.hpp"

namespace quorvane::desktop {
namespace {

struct Shell;
struct PageWindow;

// What a page asks of "its" window, done to the window that shows it.
class GtkWindowOps : public PlatformWindow {
public:
    explicit GtkWindowOps(PageWindow& page) : page_(page) {}
    bool is_fullscreen() override;
    bool is_maximized() override;
    void maximize() override;
    void minimize() override;
    void toggle_maximize() override;
    void close() override;
    void set_fullscreen(bool on) override;
    void start_dragging() override;
    Result<void> start_resize_dragging(std::string_view direction) override;

private:
    bool pointer(gint& x, gint& y);
    GtkWindow* window() const;
    PageWindow& page_;
};

// Events and channel messages into the page. Called from any thread; the
// script runs on the main thread, and not at all once the view is gone.
class WebViewLink : public PageLink {
public:
    explicit WebViewLink(std::shared_ptr<WebKitWebView*> view) : view_(std::move(view)) {}
    void deliver_event(std::string_view name, const std::string& payload_json) override {
        run("window.__QUORVANE_INTERNAL__ && window.__QUORVANE_INTERNAL__.event(" + js_text(name) + ", " +
            payload_json + ");");
    }
    void deliver_channel(std::uint64_t channel, const std::string& message_json) override {
        run(channel_script(channel, message_json));
    }
    std::uint64_t document() const override { return *document_; }
    // Checked where the script runs, after any document committed before it.
    void deliver_channel_of(std::uint64_t document, std::uint64_t channel, const std::string& message_json) override {
        run(channel_script(channel, message_json), document);
    }
    // Another document took the page's place (on the main thread).
    void next_document() { ++*document_; }

private:
    static std::string channel_script(std::uint64_t channel, const std::string& message_json) {
        return "window.__QUORVANE_INTERNAL__ && window.__QUORVANE_INTERNAL__.channel(" + std::to_string(channel) +
               ", " + message_json + ");";
    }
    void run(std::string script, std::optional<std::uint64_t> only_document = std::nullopt) {
        run_on_main_loop([view = view_, document = document_, only_document, script = std::move(script)] {
            if (*view == nullptr) return;
            if (only_document && *only_document != *document) return;
            webkit_web_view_evaluate_javascript(*view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        });
    }
    std::shared_ptr<WebKitWebView*> view_;
    std::shared_ptr<std::atomic<std::uint64_t>> document_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// One window and the page in it: the studio's, or one of the studio's own
// pages opened beside it (the Testing Lab). Each has its own window
// operations, its own link for events and channel messages, and its own
// handler of calls, so what a page asks and hears is its own window's.
struct PageWindow {
    PageWindow(Shell& s, std::string uri, std::string_view window_label)
        : shell(s), start_uri(std::move(uri)), label(window_label) {}
    Shell& shell;
    GtkWindow* window = nullptr;  // none yet (a page beside the studio before it shows), or gone
    std::shared_ptr<WebKitWebView*> view = std::make_shared<WebKitWebView*>(nullptr);
    std::string start_uri;  // the page's own address, loaded again when the window leaves it
    // What the request check knows its calls by: the studio's window may call
    // every command, the Testing Lab's only those its test pages need.
    std::string label;
    GtkWindowOps ops{*this};
    std::shared_ptr<WebViewLink> link = std::make_shared<WebViewLink>(view);
    std::unique_ptr<IpcHandler> ipc;
    bool fullscreen = false;
    // The page finished loading since it was last loaded again after its
    // process ended (so a page that takes its process down while loading is
    // not loaded over and over).
    bool page_loaded = false;
};

struct Shell {
    Shell(CommandHost& h, const AppContext& c) : host(h), context(c) {}
    CommandHost& host;
    const AppContext& context;
    std::optional<std::string> dev_origin;
    std::string call_key;
    PageWindow studio{*this, "", kStudioWindowLabel};
    // The pages opened beside the studio, kept to the end (a call of one
    // that closed may still be answered).
    std::vector<std::unique_ptr<PageWindow>> beside;
    bool leaving = false;
    bool quitting = false;
    guint leave_timeout = 0;
};

// The window whose page made a request on the app's scheme.
PageWindow* page_of(Shell& shell, WebKitWebView* view) {
    if (view == nullptr) return nullptr;
    if (*shell.studio.view == view) return &shell.studio;
    for (auto& page : shell.beside)
        if (*page->view == view) return page.get();
    return nullptr;
}

GtkWindow* GtkWindowOps::window() const { return page_.window; }
bool GtkWindowOps::is_fullscreen() { return page_.fullscreen; }
bool GtkWindowOps::is_maximized() { return window() != nullptr && gtk_window_is_maximized(window()); }
void GtkWindowOps::maximize() {
    if (window() != nullptr) gtk_window_maximize(window());
}
void GtkWindowOps::minimize() {
    if (window() != nullptr) gtk_window_iconify(window());
}
void GtkWindowOps::toggle_maximize() {
    if (window() == nullptr) return;
    if (gtk_window_is_maximized(window()))
        gtk_window_unmaximize(window());
    else
        gtk_window_maximize(window());
}
// The page is asked first (its beforeunload), as a browser asks before it
// closes a tab; WebKit answers with "close" when it may go.
void GtkWindowOps::close() {
    if (*page_.view != nullptr)
        webkit_web_view_try_close(*page_.view);
    else if (window() != nullptr)
        gtk_window_close(window());
}
void GtkWindowOps::set_fullscreen(bool on) {
    if (window() == nullptr) return;
    if (on)
        gtk_window_fullscreen(window());
    else
        gtk_window_unfullscreen(window());
}

bool GtkWindowOps::pointer(gint& x, gint& y) {
    if (window() == nullptr) return false;
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window()));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    if (seat == nullptr) return false;
    gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
    return true;
}

void GtkWindowOps::start_dragging() {
    gint x = 0, y = 0;
    if (pointer(x, y)) gtk_window_begin_move_drag(window(), 1, x, y, GDK_CURRENT_TIME);
}

Result<void> GtkWindowOps::start_resize_dragging(std::string_view direction) {
    static constexpr std::pair<std::string_view, GdkWindowEdge> kEdges[] = {
        {"East", GDK_WINDOW_EDGE_EAST},
        {"North", GDK_WINDOW_EDGE_NORTH},
        {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
        {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
        {"South", GDK_WINDOW_EDGE_SOUTH},
        {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
        {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST},
        {"West", GDK_WINDOW_EDGE_WEST},
    };
    for (const auto& [name, edge] : kEdges) {
        if (name != direction) continue;
        gint x = 0, y = 0;
        if (pointer(x, y)) gtk_window_begin_resize_drag(window(), edge, 1, x, y, GDK_CURRENT_TIME);
        return {};
    }
    return fail(Error::Kind::Other, "unknown resize direction '" + std::string(direction) + "'");
}

void finish_with(WebKitURISchemeRequest* request, const IpcResponse& response) {
    auto* bytes = g_bytes_new(response.body.data(), response.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    if (!response.content_type.empty())
        webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The page reads the type from the headers, so it goes there as well.
    if (!response.content_type.empty())
        soup_message_headers_replace(headers, "Content-Type", response.content_type.c_str());
    for (const auto& [name, value] : response.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// The body of a request that passed the screen, at most kMaxCallBody bytes.
// Only the bridge's calls get this far, and it sends bytes or text, the
// kinds WebKit hands over as a stream.
Result<Bytes> read_body(WebKitURISchemeRequest* request) {
    Bytes body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (stream == nullptr) return body;
    std::uint8_t buffer[1 << 16];
    bool too_large = false;
    while (true) {
        const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0) break;
        if (body.size() + static_cast<std::size_t>(n) > kMaxCallBody) {
            too_large = true;
            break;
        }
        body.insert(body.end(), buffer, buffer + n);
    }
    g_object_unref(stream);
    if (too_large) return fail(Error::Kind::Other, body_too_large_message());
    return body;
}

// What a request says about itself, without its body.
IpcRequest request_head(WebKitURISchemeRequest* request, std::string command) {
    IpcRequest ipc;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    ipc.method = method != nullptr ? method : "GET";
    ipc.command = std::move(command);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers == nullptr) return ipc;
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) ipc.origin = origin;
    // WebKit sends no Origin with the page's own same-origin calls, only the
    // Referer naming the page; a script can drop a referrer but never forge one.
    else if (const char* referer = soup_message_headers_get_one(headers, "Referer"))
        ipc.origin = origin_of_url(referer);
    if (const char* type = soup_message_headers_get_one(headers, "Content-Type")) ipc.content_type = type;
    if (const char* key = soup_message_headers_get_one(headers, std::string(kCallKeyHeader).c_str()))
        ipc.call_key = key;
    if (const goffset length = soup_message_headers_get_content_length(headers); length > 0)
        ipc.body_size = static_cast<std::uint64_t>(length);
    soup_message_headers_foreach(
        headers,
        [](const char* header, const char* value, gpointer out) {
            // The key proves the caller and goes no further.
            if (g_ascii_strcasecmp(header, std::string(kCallKeyHeader).c_str()) == 0) return;
            static_cast<CallHeaders*>(out)->set(header, value);
        },
        &ipc.headers);
    return ipc;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    const auto path = app_path(webkit_uri_scheme_request_get_uri(request));
    if (!path) {
        finish_with(request, IpcResponse{404, "text/plain", {}, {}});
        return;
    }
    auto name = ipc_command_name(*path);
    if (!name) {
        finish_with(request, asset_response(*shell.context.assets, *path));
        return;
    }
    IpcRequest ipc = request_head(request, std::move(*name));
    // A call is answered by the window whose page made it, and checked as that window's.
    PageWindow* page = page_of(shell, webkit_uri_scheme_request_get_web_view(request));
    if (page == nullptr) {
        finish_with(request, IpcResponse{404, "text/plain", {}, {}});
        return;
    }
    ipc.window = page->label;
    IpcHandler& handler = *page->ipc;
    // Refused requests never touch the body: reading some kinds of it (a
    // Blob) crashes inside WebKit.
    if (auto answer = handler.screen(ipc)) {
        finish_with(request, *answer);
        return;
    }
    auto body = read_body(request);
    if (!body) {
        ipc.body_size = kMaxCallBody + 1;
        finish_with(request, handler.screen(ipc).value());
        return;
    }
    ipc.body = std::move(*body);
    g_object_ref(request);
    handler.handle(std::move(ipc), [request](IpcResponse response) {
        run_on_main_loop([request, response = std::move(response)] {
            finish_with(request, response);
            g_object_unref(request);
        });
    });
}

bool is_own_origin(const Shell& shell, std::string_view uri) {
    // A blob: address carries the origin of the document that made it.
    if (uri.starts_with("blob:")) uri.remove_prefix(5);
    const std::string origin = origin_of_url(uri);
    return origin == kAppOrigin || (shell.dev_origin && origin == *shell.dev_origin);
}

// An address the window does not show itself goes to the user's browser when
// it is a web or mail address, and nowhere otherwise: links are often a
// model's text, and never open a local file or another program's scheme.
// `why` says why the window does not show it.
void send_away(const char* uri, const char* why) {
    const std::string_view address(uri);
    const std::string scheme = base::ascii_lower(address.substr(0, address.find(':')));
    if (scheme != "http" && scheme != "https" && scheme != "mailto") {
        std::fprintf(stderr, "[window] %s %s: not opened\n", uri, why);
        return;
    }
    std::fprintf(stderr, "[window] %s %s: opening it in the browser\n", uri, why);
    (void)open_external(uri);
}

// The window stays on the page's own origins: a document of another origin
// in the top frame would get the bridge, the API base and the server's
// lines, so it opens in the user's browser instead. Frames may show others.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
    WebKitURIRequest* target = webkit_response_policy_decision_get_request(response);
    const char* uri = target != nullptr ? webkit_uri_request_get_uri(target) : nullptr;
    if (uri == nullptr) return FALSE;
    if (is_own_origin(static_cast<PageWindow*>(data)->shell, uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    send_away(uri, "is not the studio's page");
    return TRUE;
}

// A top-frame load of another address that fails before any answer (another
// program's scheme, a port nobody listens on, a name that does not resolve)
// never reaches the decision above, and WebKit would put its error page in
// place of the studio, in a window with no address bar to go back from. The
// page stays; the address goes where a loaded one would.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error, gpointer data) {
    if (uri == nullptr || is_own_origin(static_cast<PageWindow*>(data)->shell, uri)) return FALSE;
    // Stopped on purpose (by the decision above, or by a later load): nothing to show or send.
    const bool stopped =
        g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    if (!stopped) send_away(uri, "cannot be shown in the window");
    return TRUE;
}

// Whether an address of the page's own origins names one of the embedded
// files other than the studio's page (which every unknown path falls back to).
bool names_own_page(const Shell& shell, std::string_view uri) {
    if (uri.starts_with("blob:")) return false;
    const std::string origin = origin_of_url(uri);
    auto key = resolve_asset_key(*shell.context.assets, uri.substr(origin.size()));
    return key && *key != "/index.html";
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data);
GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer data);
void guard_view(PageWindow& page, WebKitWebView* view);
void guard_window(PageWindow& page, GtkWidget* window);

// A page of the studio's own that asks for a window (the Testing Lab of the
// Workspace menu) gets a plain one beside the studio's, with a title bar of
// its own and the page's title, ended with the program. It holds the same
// guards as the studio's window, and its page reaches native code under a
// label of its own ("testing-lab"): only the few commands its test pages
// need, and its own window's. It is not
// the opener's related view (the page asks for no opener): WebKit gives it
// a process of its own, so a test page that takes its process down (out of
// memory in a 3D scene) does not take the studio's page and its unsaved
// edits along.
void open_own_window(Shell& shell, WebKitWebView* opener, const char* uri) {
    std::fprintf(stderr, "[window] %s asks for a second window: opening it beside the studio\n", uri);
    auto& page = *shell.beside.emplace_back(std::make_unique<PageWindow>(shell, uri, kLabWindowLabel));
    page.ipc =
        std::make_unique<IpcHandler>(shell.host, shell.context, page.ops, shell.dev_origin, shell.call_key, page.link);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_view_get_context(opener),
                                              "user-content-manager", webkit_web_view_get_user_content_manager(opener),
                                              "settings", webkit_web_view_get_settings(opener), nullptr));
    *page.view = WEBKIT_WEB_VIEW(view);
    guard_view(page, WEBKIT_WEB_VIEW(view));
    shell.host.events().attach(page.link);
    // window.close() from its page, or the page agreeing to a close.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* closing, gpointer) {
                         GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(closing));
                         gtk_widget_destroy(gtk_widget_is_toplevel(window) ? window : GTK_WIDGET(closing));
                     }),
                     nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    page.window = GTK_WINDOW(window);
    gtk_window_set_title(page.window, shell.context.config.product_name.c_str());
    gtk_window_set_default_size(page.window, 1200, 700);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer w) {
                         const char* title = webkit_web_view_get_title(v);
                         if (title != nullptr && *title != '\0') gtk_window_set_title(GTK_WINDOW(w), title);
                     }),
                     window);
    guard_window(page, window);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto& gone = *static_cast<PageWindow*>(data);
                         *gone.view = nullptr;
                         gone.window = nullptr;
                         gone.shell.host.events().detach(gone.link.get());
                     }),
                     &page);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
}

// A link or window.open that asks for a new window (an answer's links, the
// sign-in link, the preview's Open): another origin's address goes to the
// user's browser as a navigation away from the page does.
GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer data) {
    auto& shell = static_cast<PageWindow*>(data)->shell;
    WebKitURIRequest* target = webkit_navigation_action_get_request(action);
    const char* uri = target != nullptr ? webkit_uri_request_get_uri(target) : nullptr;
    if (uri == nullptr || *uri == '\0' || std::string_view(uri).starts_with("about:")) return nullptr;
    if (is_own_origin(shell, uri)) {
        if (names_own_page(shell, uri)) {
            open_own_window(shell, opener, uri);
            return nullptr;
        }
        // An answer's relative link (src/main.cpp) would show the studio
        // itself a second time, beside the first.
        std::fprintf(stderr, "[window] %s asks for a second window: not opened\n", uri);
        return nullptr;
    }
    send_away(uri, "asks for a second window");
    return nullptr;
}

// A file the page downloads goes into the Downloads folder under a free
// name, as save_download's do; one that fails leaves nothing behind.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    auto path = reserve_download(suggested != nullptr ? suggested : "");
    if (!path) {
        std::fprintf(stderr, "[window] download not saved: %s\n", path.error().message.c_str());
        webkit_download_cancel(download);
        return TRUE;
    }
    gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
    // The file is ours: reserving it keeps a download racing for the name out.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

// Tells the user, over the window of `view`, why a download did not happen.
void say_not_downloaded(WebKitWebView* view, const std::string& why) {
    GtkWidget* top = view != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
    GtkWindow* parent = top != nullptr && gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_CLOSE, "%s", "Nothing was downloaded");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", why.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Not downloaded");
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show_all(dialog);
}

// A download of the app's own origin ("Download Linked File" on a link of the
// page). The scheme's answers come from the handler above, which WebKit's
// downloads never reach (they fail with "The URL can't be shown"), so a file
// of the app's own is saved from the embedded page here, into Downloads
// under a free name. Any other address of the origin (an answer's relative
// link, which the scheme answers with the studio's page) names no file to
// save: nothing is written, and the user is told. False for any other address.
bool download_own_address(Shell& shell, WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    const auto path = uri != nullptr ? app_path(uri) : std::nullopt;
    if (!path) return false;
    WebKitWebView* view = webkit_download_get_web_view(download);
    webkit_download_cancel(download);
    const auto key = resolve_asset_key(*shell.context.assets, *path);
    if (!key || *key == "/index.html") {
        std::fprintf(stderr, "[window] %s names no file of the app: not downloaded\n", uri);
        std::string shown = path->substr(std::min(path->find_first_not_of('/'), path->size()));
        if (const auto cut = shown.find_first_of("?#"); cut != std::string::npos) shown.erase(cut);
        say_not_downloaded(view,
                           "“" + shown + "” is not one of the studio's own files, so this link has nothing to save.");
        return true;
    }
    auto served = serve_asset(*shell.context.assets, *path);
    auto saved = served ? reserve_download(key->substr(key->rfind('/') + 1))
                        : Result<std::filesystem::path>(fail(Error::Kind::Other, served.error().message));
    if (saved) {
        std::ofstream out(*saved, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(served->bytes.data()),
                  static_cast<std::streamsize>(served->bytes.size()));
        out.close();
        if (out) {
            std::fprintf(stderr, "[window] downloaded %s\n", saved->c_str());
            return true;
        }
        std::filesystem::remove(*saved);
        saved = fail(Error::Kind::Other, "cannot write " + saved->string());
    }
    std::fprintf(stderr, "[window] download %s failed: %s\n", uri, saved.error().message.c_str());
    say_not_downloaded(view, saved.error().message);
    return true;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    if (download_own_address(*static_cast<Shell*>(data), download)) return;
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    // WebKit sends "finished" after "failed" as well.
    g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* d, gpointer) {
                         if (g_object_get_data(G_OBJECT(d), "qv-failed") != nullptr) return;
                         if (const char* uri = webkit_download_get_destination(d))
                             std::fprintf(stderr, "[window] downloaded %s\n", uri);
                     }),
                     nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload* d, GError* error, gpointer) {
                         g_object_set_data(G_OBJECT(d), "qv-failed", GINT_TO_POINTER(1));
                         const char* uri = webkit_download_get_destination(d);
                         std::fprintf(stderr, "[window] download %s failed: %s\n", uri != nullptr ? uri : "",
                                      error != nullptr ? error->message : "");
                         if (uri == nullptr) return;
                         if (gchar* path = g_filename_from_uri(uri, nullptr, nullptr)) {
                             std::remove(path);
                             g_free(path);
                         }
                     }),
                     nullptr);
}

// Screen and microphone capture are for the app's own page only.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    auto& shell = static_cast<PageWindow*>(data)->shell;
    const std::string uri = webkit_web_view_get_uri(view) != nullptr ? webkit_web_view_get_uri(view) : "";
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) && is_own_origin(shell, uri))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<PageWindow*>(data)->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return FALSE;
}

// A window's size goes to its own page (the page's onResized).
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    static_cast<PageWindow*>(data)->link->deliver_event(
        "quorvane://resize", Json{{"width", event->width}, {"height", event->height}}.dump());
    return FALSE;
}

void quit(Shell& shell) {
    if (shell.quitting) return;
    shell.quitting = true;
    if (shell.leave_timeout != 0) g_source_remove(shell.leave_timeout);
    shell.leave_timeout = 0;
    gtk_main_quit();
}

// Leaving the page: its pagehide handlers (where the page saves what is still
// running) run before the loop ends and the server is stopped. WebKit would
// run them only as the page is torn down, once this process is gone.
void leave(Shell& shell) {
    if (shell.leaving || shell.quitting) return;
    shell.leaving = true;
    if (*shell.studio.view == nullptr) return quit(shell);
    static constexpr char kPageHide[] =
        "window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false }));";
    webkit_web_view_evaluate_javascript(
        *shell.studio.view, kPageHide, -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            GError* error = nullptr;
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
                g_object_unref(value);
            if (error != nullptr) g_error_free(error);
            quit(*static_cast<Shell*>(data));
        },
        &shell);
    // A page that does not answer does not keep the program from ending.
    shell.leave_timeout = g_timeout_add_seconds(
        3,
        +[](gpointer data) -> gboolean {
            auto& s = *static_cast<Shell*>(data);
            s.leave_timeout = 0;
            quit(s);
            return G_SOURCE_REMOVE;
        },
        &shell);
}

// The process WebKit runs the page in ended under the window (a crash, the
// system's memory killer): the window would go on showing its last picture
// and answer nothing, its own close button included. The page is loaded
// again, once per load it finished.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& page = *static_cast<PageWindow*>(data);
    const Shell& shell = page.shell;
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || shell.leaving || shell.quitting) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed";
    if (!page.page_loaded) {
        std::fprintf(stderr,
                     "[window] the page's process ended (%s) before the page finished loading — not loading it again\n",
                     why);
        return;
    }
    std::fprintf(stderr, "[window] the page's process ended (%s) — loading the page again\n", why);
    page.page_loaded = false;
    webkit_web_view_reload(view);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto& page = *static_cast<PageWindow*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        // What still runs for the document before (a flow) speaks no more
        // into this one, whose channels number from 1 again.
        page.link->next_document();
        // A document that no answer came with (about:blank) took the page's
        // place after all: the window has no way back but this one.
        const char* uri = webkit_web_view_get_uri(view);
        if (uri != nullptr && !is_own_origin(page.shell, uri)) {
            std::fprintf(stderr, "[window] the window left the studio's page for %s: loading the page again\n", uri);
            webkit_web_view_load_uri(view, page.start_uri.c_str());
        }
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    page.page_loaded = true;
    std::fprintf(stderr, "[window] the page finished loading\n");
}

// WebKit's own menu, less the buttons of a browser: Back, Forward, Stop and
// Reload would take a window without an address bar through its history or
// reload the studio under the user. What a user needs stays (cut, copy,
// paste, spelling, a link's or a picture's items, which go where a click
// would), and so does Inspect Element on the development page. Nothing left:
// no menu.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    static constexpr WebKitContextMenuAction kBrowserButtons[] = {
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD};
    std::vector<WebKitContextMenuItem*> dropped;
    bool after_item = false;  // a separator is kept only between items
    for (GList* at = webkit_context_menu_get_items(menu); at != nullptr; at = at->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(at->data);
        const bool separator = webkit_context_menu_item_is_separator(item);
        const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(item);
        const bool browser_button =
            std::find(std::begin(kBrowserButtons), std::end(kBrowserButtons), action) != std::end(kBrowserButtons);
        if (browser_button || (separator && !after_item)) {
            dropped.push_back(item);
            continue;
        }
        after_item = !separator;
    }
    for (auto* item : dropped) webkit_context_menu_remove(menu, item);
    // A separator left at the end.
    while (const guint n = webkit_context_menu_get_n_items(menu)) {
        WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, n - 1);
        if (!webkit_context_menu_item_is_separator(last)) break;
        webkit_context_menu_remove(menu, last);
    }
    return webkit_context_menu_get_n_items(menu) == 0;
}

// The guards every window's view holds: what it may be granted, where it
// may go, what it opens, its way back from a failed load or a page whose
// process ended, and its right-click menu.
void guard_view(PageWindow& page, WebKitWebView* view) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), &page);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &page);
    g_signal_connect(view, "create", G_CALLBACK(on_create), &page);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &page);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &page);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), &page);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &page);
}

// A window's state and size for its own page; a close from the window
// manager asks the page like the page's own close does.
void guard_window(PageWindow& page, GtkWidget* window) {
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), &page);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &page);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                         auto& p = *static_cast<PageWindow*>(data);
                         if (*p.view == nullptr) return FALSE;
                         webkit_web_view_try_close(*p.view);
                         return TRUE;
                     }),
                     &page);
}

// The page's screen recorder needs MediaRecorder (GStreamer's VP8/VP9/Opus
// encoders do the work); set rather than trusted to the build's default.
void enable_media_recorder(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        const char* id = webkit_feature_get_identifier(feature);
        if (id != nullptr && std::string_view(id) == "MediaRecorder")
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
    }
    webkit_feature_list_unref(features);
}

GdkPixbuf* icon_pixbuf(const Bytes& rgba) {
    if (rgba.size() != 32 * 32 * 4) return nullptr;
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

// The window a later start brings forward; touched on the main thread only.
GtkWindow* presented_window = nullptr;

}  // namespace

void present_main_window(std::function<void()> done) {
    run_on_main_loop([done = std::move(done)] {
        if (presented_window != nullptr) gtk_window_present(presented_window);
        done();
    });
}

bool dev_switch_on() {
    const char* value = std::getenv("QUORVANE_DESKTOP_DEV");
    return value != nullptr && std::string_view(value) == "1";
}

std::string origin_of_url(std::string_view url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return std::string(url);
    const auto path = url.find_first_of("/?#", scheme_end + 3);
    return std::string(url.substr(0, path));
}

int run_main_window(CommandHost& host, const AppContext& context, const WindowOptions& options) {
    GError* error = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
        std::fprintf(stderr, "error while running Quorvane Studio: %s\n",
                     error != nullptr ? error->message : "cannot open the display");
        if (error != nullptr) g_error_free(error);
        return 1;
    }
    Shell shell(host, context);
    if (options.dev_url) shell.dev_origin = origin_of_url(*options.dev_url);
    PageWindow& studio = shell.studio;
    studio.start_uri = options.dev_url ? *options.dev_url : std::string(kAppOrigin) + "/";
    // Made anew at every start and known only to the bridge of the top frame.
    shell.call_key = base::random_hex(32);
    const std::string& call_key = shell.call_key;
    studio.ipc = std::make_unique<IpcHandler>(host, context, studio.ops, shell.dev_origin, call_key, studio.link);

    WebKitWebContext* web = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(web, std::string(kAppScheme).c_str(), on_scheme_request, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
    g_signal_connect(web, "download-started", G_CALLBACK(on_download_started), &shell);

    // Scripts go into the top frame only, and run only in the page's own
    // documents: a framed or foreign page never sees the bridge or its key.
    std::vector<std::string> own_origins{std::string(kAppOrigin)};
    if (shell.dev_origin) own_origins.push_back(*shell.dev_origin);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto add_script = [&](const std::string& source) {
        if (source.empty()) return;
        const std::string guarded = own_documents_only(source, own_origins);
        WebKitUserScript* script =
            webkit_user_script_new(guarded.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    add_script(options.init_script);
    add_script(call_key_script(call_key));
    for (const auto& source : context.global_scripts) add_script(source);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_mediasource(settings, TRUE);
    webkit_settings_set_enable_webaudio(settings, TRUE);
    webkit_settings_set_enable_webgl(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, options.dev_url.has_value());
    enable_media_recorder(settings);
    // Tests record from WebKit's stand-in camera and screen.
    if (const char* mock = std::getenv("QUORVANE_DESKTOP_MOCK_CAPTURE");
        mock != nullptr && std::string_view(mock) == "1")
        webkit_settings_set_enable_mock_capture_devices(settings, TRUE);

    GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager",
                                                     content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    auto* view = WEBKIT_WEB_VIEW(view_widget);
    *studio.view = view;
    guard_view(studio, view);
    // The page agreed to go (after try_close).
    g_signal_connect(view, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer data) { leave(*static_cast<Shell*>(data)); }), &shell);

    GtkWidget* window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    studio.window = GTK_WINDOW(window_widget);
    gtk_window_set_title(studio.window, context.config.product_name.c_str());
    gtk_window_set_decorated(studio.window, FALSE);
    gtk_window_set_default_size(studio.window, 1200, 700);
    GdkGeometry geometry{};
    geometry.min_width = 800;
    geometry.min_height = 560;
    gtk_window_set_geometry_hints(studio.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_widget));
        rgba != nullptr && gdk_screen_is_composited(gtk_widget_get_screen(window_widget))) {
        gtk_widget_set_visual(window_widget, rgba);
        gtk_widget_set_app_paintable(window_widget, TRUE);
    }
    if (GdkPixbuf* icon = icon_pixbuf(context.default_window_icon)) {
        gtk_window_set_icon(studio.window, icon);
        g_object_unref(icon);
    }
    gtk_container_add(GTK_CONTAINER(window_widget), view_widget);
    guard_window(studio, window_widget);
    g_signal_connect(window_widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto& s = *static_cast<Shell*>(data);
                         *s.studio.view = nullptr;
                         s.studio.window = nullptr;
                         presented_window = nullptr;
                         quit(s);
                     }),
                     &shell);
    host.events().attach(studio.link);

    // SIGTERM and SIGINT (a logout, a shutdown) leave the page without asking;
    // so does SIGHUP (the terminal the studio was started from went away),
    // which would otherwise end us before the page saves and the children go.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        g_unix_signal_add(
            signal,
            +[](gpointer data) -> gboolean {
                leave(*static_cast<Shell*>(data));
                return G_SOURCE_CONTINUE;
            },
            &shell);

    gtk_window_maximize(studio.window);
    gtk_widget_show_all(window_widget);
    presented_window = studio.window;
    if (options.on_window_ready) options.on_window_ready();
    webkit_web_view_load_uri(view, studio.start_uri.c_str());

    gtk_main();
    presented_window = nullptr;
    host.run_exit_handling();
    if (*studio.view != nullptr) {
        *studio.view = nullptr;
        gtk_widget_destroy(window_widget);
    }
    g_object_unref(web);
    return 0;
}

}  // namespace quorvane::desktop
