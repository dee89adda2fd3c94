/*
 * Hands a path or a URI to GIO, which opens it with the user's default application, after refusing
 * local programs; the answer is empty on success and otherwise the reason in words.
 */
#include "quorvane/desktop/files/default_app.hpp"

#include <sys/stat.h>

#include <memory>

#include <gio/gio.h>

namespace quorvane::desktop {
namespace {

template <typename T>
struct GFree {
    void operator()(T* p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree<char>>;

struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using GFilePtr = std::unique_ptr<GFile, GObjectUnref>;

// A launcher or an executable opened "with its default application" would
// run it; the page may only hand over documents and addresses.
bool is_program(const char* local_path) {
    struct stat info {};
    if (stat(local_path, &info) != 0) return false;
    // Folders carry execute bits too, so they are let through before the mode is tested.
    if (!S_ISREG(info.st_mode)) return false;
    const std::string_view path(local_path);
    return (info.st_mode & 0111) != 0 || path.ends_with(".desktop");
}

}  // namespace

std::optional<std::string> open_with_default_app(std::string_view target) {
    const std::string text(target);
    GText scheme(g_uri_parse_scheme(text.c_str()));
    GFilePtr file(scheme ? g_file_new_for_uri(text.c_str()) : g_file_new_for_path(text.c_str()));
    // A file: URI has a local path as well, so it gets the same test as a plain path; a URI
    // without one, such as a web address, gives null and skips it.
    GText local(g_file_get_path(file.get()));
    if (local && is_program(local.get())) return "'" + text + "' is a program; it is not opened";
    GText uri(scheme ? g_strdup(text.c_str()) : g_file_get_uri(file.get()));
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.get(), nullptr, &error)) {
        std::string message = error != nullptr ? error->message : "no application opens " + text;
        // GLib hands over the error object, so it is freed here, once its text has been copied.
        if (error != nullptr) g_error_free(error);
        return message;
    }
    return std::nullopt;
}

}  // namespace quorvane::desktop
