/*
 * Embeds the icon file in read-only data at build time, between two assembler labels whose
 * distance gives its size, and decodes it with libpng's simplified API on each call.
 */
#include "icon.hpp"

#include <png.h>

#include <cstring>

// The icon file, embedded as it is (QV_DESKTOP_ICON_FILE is set by the build).
__asm__(".section .rodata\n.balign 16\nqv_desktop_icon_png:\n.incbin \"" QV_DESKTOP_ICON_FILE
        "\"\nqv_desktop_icon_png_end:\n.previous\n");
extern "C" const unsigned char qv_desktop_icon_png[] __asm__("qv_desktop_icon_png");
extern "C" const unsigned char qv_desktop_icon_png_end[] __asm__("qv_desktop_icon_png_end");

namespace quorvane::desktop {

Result<Bytes> decode_window_icon() {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    const auto size = static_cast<std::size_t>(qv_desktop_icon_png_end - qv_desktop_icon_png);
    if (!png_image_begin_read_from_memory(&image, qv_desktop_icon_png, size))
        return fail(Error::Kind::Other, "the window icon does not decode: " + std::string(image.message));
    // The format is set after the header is read and before PNG_IMAGE_SIZE, which counts with it:
    // 32 x 32 x 4 = 4,096 bytes.
    image.format = PNG_FORMAT_RGBA;
    if (image.width != 32 || image.height != 32) {
        // Leaving before png_image_finish_read means libpng's read state must be released by hand.
        png_image_free(&image);
        return fail(Error::Kind::Other, "the window icon is not 32 x 32");
    }
    Bytes pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return fail(Error::Kind::Other, "the window icon does not decode: " + std::string(image.message));
    return pixels;
}

}  // namespace quorvane::desktop
