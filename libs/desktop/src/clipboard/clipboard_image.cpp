/*
 * Moves pictures between the desktop clipboard, encoded image files and the page. A read copies
 * the clipboard's pixels out on the GTK thread, then shrinks and encodes them as Base64 JPEG on
 * the calling thread; a write decodes the file first and passes only finished pixels to GTK.
 * Shrinking a file's bytes takes the same JPEG path without touching GTK. The command bodies at
 * the end run these jobs through the host's runtime, because a job waits for the GTK loop and must
 * not occupy that loop's own thread.
 */
#include "quorvane/desktop/clipboard/clipboard_image.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "image_codec.hpp"
#include "quorvane/base/base64.hpp"
#include "quorvane/desktop/commands/command_host.hpp"
#include "quorvane/desktop/shell/main_loop.hpp"

namespace quorvane::desktop::clipboard_image {

std::mutex CLIPBOARD;

namespace {

// How long a clipboard job waits for the GTK loop; past it (the loop has
// ended, or another program holds the selection without answering) the job
// gives up instead of holding the program's exit.
constexpr auto kClipboardWait = std::chrono::seconds(10);

// Tells whether GDK has opened a display, not whether a loop is running; the wait limit in
// on_gtk_thread covers a loop that never runs the job.
bool gtk_loop_present() { return gdk_display_get_default() != nullptr; }

// Runs `work` on the GTK main thread and waits for its result.
template <typename R>
std::optional<R> on_gtk_thread(std::function<R()> work) {
    // Shared between the waiting thread and the queued closure: after a timeout the closure may
    // still run and set the promise, so neither may live on the waiter's stack.
    struct Job {
        std::function<R()> work;
        std::promise<R> done;
    };
    auto job = std::make_shared<Job>(Job{std::move(work), {}});
    auto result = job->done.get_future();
    run_on_main_loop([job] { job->done.set_value(job->work()); });
    // Giving up does not withdraw the job. It stays queued, and a late run still has its effect
    // while its result is dropped.
    if (result.wait_for(kClipboardWait) != std::future_status::ready) return std::nullopt;
    return result.get();
}

// With both members empty the clipboard simply held no picture; layout_error is set only when
// there was one that could not be copied.
struct ClipboardRead {
    std::optional<RgbaImage> image;  // none: the clipboard holds no picture
    std::string layout_error;
};

// The clipboard's picture as RGBA, read on the GTK thread.
ClipboardRead gtk_read_image() {
    ClipboardRead read;
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
    // GTK runs the main loop while it waits for the selection's owner, so other queued work can
    // run inside this call. The pixbuf returned is ours to release.
    GdkPixbuf* pixbuf = gtk_clipboard_wait_for_image(clipboard);
    if (pixbuf == nullptr) return read;
    // Yields a new pixbuf with an alpha channel whatever the source had, so the copy below handles
    // four channels only; FALSE means no colour is turned transparent.
    GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    g_object_unref(pixbuf);
    if (rgba == nullptr) return read;
    const auto width = static_cast<std::uint64_t>(gdk_pixbuf_get_width(rgba));
    const auto height = static_cast<std::uint64_t>(gdk_pixbuf_get_height(rgba));
    const auto stride = static_cast<std::uint64_t>(gdk_pixbuf_get_rowstride(rgba));
    const std::uint64_t length = gdk_pixbuf_get_byte_length(rgba);
    std::optional<RgbaImage>& out = read.image;
    unsigned __int128 row_bytes = static_cast<unsigned __int128>(width) * 4;
    // The last row may lack its padding, so the length needed is stride * (height - 1) +
    // row_bytes: 10 x 3 pixels with a stride of 48 need 48 * 2 + 40 = 136 bytes, not 144. The zero
    // tests come first because height - 1 would wrap.
    if (gdk_pixbuf_get_bits_per_sample(rgba) != 8 || gdk_pixbuf_get_n_channels(rgba) != 4 || width == 0 ||
        height == 0 || row_bytes * height > UINT64_MAX || row_bytes > stride ||
        stride * (height - 1) + static_cast<std::uint64_t>(row_bytes) > length) {
        read.layout_error = "clipboard image had an unexpected byte layout";
    } else {
        out.emplace();
        out->width = static_cast<std::uint32_t>(width);
        out->height = static_cast<std::uint32_t>(height);
        out->rgba.resize(static_cast<std::size_t>(row_bytes * height));
        const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
        // Row by row, since the source rows may be padded to the stride while the result is packed
        // at width * 4.
        for (std::uint64_t y = 0; y < height; ++y)
            std::memcpy(out->rgba.data() + y * width * 4, pixels + y * stride, static_cast<std::size_t>(row_bytes));
    }
    g_object_unref(rgba);
    return read;
}

// Returns an empty string on success, else the failure text.
std::string gtk_write_image(const RgbaImage& image) {
    // Copies the pixels, so the clipboard does not depend on `image` after this returns; the
    // pixbuf keeps its own reference to the bytes.
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                  static_cast<int>(image.height), static_cast<int>(image.width) * 4);
    g_bytes_unref(bytes);
    if (pixbuf == nullptr) return "the clipboard could not take a picture of that size";
    GtkClipboard* clipboard = gtk_clipboard_get_for_display(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_image(clipboard, pixbuf);
    g_object_unref(pixbuf);
    return {};
}

}  // namespace

nlohmann::ordered_json ShrunkImage::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["mimeType"] = "image/jpeg";
    out["dataBase64"] = data_base64;
    out["width"] = width;
    out["height"] = height;
    out["originalWidth"] = original_width;
    out["originalHeight"] = original_height;
    return out;
}

// One factor for both sides keeps the proportions, and the stricter limit wins; the pixel limit
// needs a square root because the factor applies twice. Pictures are never enlarged. If the side
// limit were 1000 and the pixel limit not reached, 4000 x 2 would get factor 0.25, and the height,
// floored from 0.5 to 0, would be raised to 1.
std::pair<std::uint32_t, std::uint32_t> shrunk_size(std::uint32_t width, std::uint32_t height) {
    const double w = width, h = height;
    const double longer = std::max(w, h);
    const double side = longer > MAX_IMAGE_SIDE ? MAX_IMAGE_SIDE / longer : 1.0;
    const double pixels = w * h > MAX_IMAGE_PIXELS ? std::sqrt(static_cast<double>(MAX_IMAGE_PIXELS) / (w * h)) : 1.0;
    const double factor = std::min(side, pixels);
    if (factor >= 1.0) return {width, height};
    return {std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(w * factor))),
            std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(h * factor)))};
}

Result<ShrunkImage> shrink_to_jpeg(const RgbaImage& image) {
    const auto [width, height] = shrunk_size(image.width, image.height);
    std::optional<RgbaImage> resized;
    if (width != image.width || height != image.height) resized = resize_triangle(image, width, height);
    // Binds to the caller's picture without a copy when no resize was needed.
    const RgbaImage& final_image = resized ? *resized : image;
    const auto jpeg = QV_TRY(encode_jpeg(final_image, JPEG_QUALITY));
    return ShrunkImage{base::base64_encode(jpeg), final_image.width, final_image.height, image.width, image.height};
}

Result<ShrunkImage> shrink_image_file(std::span<const std::uint8_t> file) {
    auto image = decode_image(file);
    if (!image) return fail(Error::Kind::Other, "could not read that image: " + image.error().message);
    return shrink_to_jpeg(*image);
}

Result<std::optional<ShrunkImage>> load_clipboard_image() {
    if (!gtk_loop_present()) return std::optional<ShrunkImage>();
    auto read = on_gtk_thread<ClipboardRead>(gtk_read_image);
    // A timeout reads as an empty clipboard here, whereas put_image_on_clipboard reports it as an
    // error.
    if (!read) return std::optional<ShrunkImage>();
    if (!read->layout_error.empty()) return fail(Error::Kind::Other, std::move(read->layout_error));
    if (!read->image) return std::optional<ShrunkImage>();
    auto shrunk = QV_TRY(shrink_to_jpeg(*read->image));
    return std::optional<ShrunkImage>(std::move(shrunk));
}

Result<void> put_image_on_clipboard(std::span<const std::uint8_t> file) {
    auto image = decode_image(file);
    if (!image) return fail(Error::Kind::Other, "could not read that image: " + image.error().message);
    // Taken after decoding, so a large file does not keep other holders waiting; held until GTK
    // has answered or the wait has run out.
    std::lock_guard lock(CLIPBOARD);
    if (!gtk_loop_present())
        return fail(Error::Kind::Other, "there is no display, so there is no clipboard to put the picture on");
    // Shared with the closure, which may run after this function has timed out and returned.
    auto shared = std::make_shared<RgbaImage>(std::move(*image));
    auto written = on_gtk_thread<std::string>([shared] { return gtk_write_image(*shared); });
    if (!written) return fail(Error::Kind::Other, "the clipboard did not answer");
    if (!written->empty()) return fail(Error::Kind::Other, std::move(*written));
    return {};
}

// `body` runs on a worker while this thread runs the GTK loop, because clipboard jobs in `body`
// block until that loop serves them. Without a usable DISPLAY it runs directly, with no loop.
void run_with_clipboard_loop(const std::function<void()>& body) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0' || !gtk_init_check(nullptr, nullptr)) {
        body();
        return;
    }
    std::thread worker([&body] {
        body();
        // Queued rather than called from the worker: the quit then happens on the loop's thread,
        // and if `body` finishes before gtk_main starts, it waits for the loop instead of being
        // lost.
        g_idle_add(
            [](gpointer) -> gboolean {
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
    });
    gtk_main();
    worker.join();
}

void plug_clipboard_commands(CommandBodies& bodies) {
    bodies.read_clipboard_image = [](CommandHost& host) -> CommandOutcome {
        // Two results are nested: the outer one fails when the task itself did not complete, the
        // inner one carries the clipboard's own error.
        auto loaded = host.runtime().run_blocking([] { return load_clipboard_image(); });
        if (!loaded) return fail(Error::Kind::Other, "clipboard image task failed: " + loaded.error().message);
        const auto image = QV_TRY(std::move(*loaded));
        // No picture is a normal answer, null, not a failure.
        return json_answer(image ? image->to_json() : Json(nullptr));
    };
    bodies.write_clipboard_image = [](CommandHost& host, const NativeCall& call) -> CommandOutcome {
        const Bytes* file = call.payload.bytes();
        if (file == nullptr) return fail(Error::Kind::Other, "write_clipboard_image expects the raw PNG bytes");
        // `file` points into the call's payload, which outlives the task because its result is
        // awaited here.
        auto put = host.runtime().run_blocking([file] { return put_image_on_clipboard(*file); });
        if (!put) return fail(Error::Kind::Other, "clipboard write task failed: " + put.error().message);
        QV_TRY(std::move(*put));
        return json_answer(nullptr);
    };
    bodies.shrink_image_bytes = [](CommandHost& host, const NativeCall& call) -> CommandOutcome {
        const Bytes* file = call.payload.bytes();
        if (file == nullptr) return fail(Error::Kind::Other, "shrink_image_bytes expects the raw file bytes");
        auto shrunk = host.runtime().run_blocking([file] { return shrink_image_file(*file); });
        if (!shrunk) return fail(Error::Kind::Other, "image shrink task failed: " + shrunk.error().message);
        const ShrunkImage image = QV_TRY(std::move(*shrunk));
        return json_answer(image.to_json());
    };
}

}  // namespace quorvane::desktop::clipboard_image
