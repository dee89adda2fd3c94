// Decoding (PNG, JPEG, BMP by content), triangle resampling and JPEG encoding.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "image_codec.hpp"

namespace quorvane::desktop::clipboard_image {

namespace {

std::string size_text(std::uint64_t w, std::uint64_t h) { return std::to_string(w) + "\u00d7" + std::to_string(h); }

// Checked in 64 bits before any pixel buffer exists.
Result<void> check_decoded_size(std::uint64_t width, std::uint64_t height) {
    if (width == 0 || height == 0)
        return fail(Error::Kind::Other, "the image is " + size_text(width, height) + " pixels");
    // Dividing the limit by the height avoids a product of three factors that could wrap 64 bits.
    // With the 512 MiB of the message (536870912 bytes), 16384 by 8192 passes because 65536 is not
    // above 65536, while 16384 by 8193 fails because the quotient drops to 65528.
    if (width > UINT32_MAX || height > UINT32_MAX || width * 4 > MAX_DECODED_BYTES / height)
        return fail(Error::Kind::Other, "the image is " + size_text(width, height) +
                                            " pixels, more than the 512 MiB a picture may take to decode");
    return {};
}

// ---- PNG ------------------------------------------------------------------------

Result<RgbaImage> decode_png(std::span<const std::uint8_t> file) {
    // libpng's simplified API needs a zeroed control structure with its version set before the
    // first call. The begin call parses the header alone, so the size can be judged while no
    // pixels have been decoded.
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return fail(Error::Kind::Other, "not a readable PNG: " + std::string(image.message));
    if (auto ok = check_decoded_size(image.width, image.height); !ok) {
        // libpng releases its internal state itself when either read call fails and after a
        // finished read. This return lies between the two calls, so it has to free that state.
        png_image_free(&image);
        return std::unexpected(ok.error());
    }
    // Asking for RGBA makes libpng convert palette, grey and 16-bit files, so the buffer size
    // below holds whatever the stored format is.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out{image.width, image.height, {}};
    out.rgba.resize(std::size_t{image.width} * image.height * 4);
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr))
        return fail(Error::Kind::Other, "not a readable PNG: " + std::string(image.message));
    return out;
}

// ---- JPEG -----------------------------------------------------------------------
// libjpeg reports errors by longjmp; the frames with setjmp below keep every
// buffer in objects of their callers, so nothing of theirs is left half made.

struct JpegBailout {
    // Has to stay the first member: libjpeg hands jpeg_fail the address of this manager, which is
    // cast back to the whole struct.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which would end the process. It must not return to libjpeg,
// and the message is formatted before the jump because the setjmp branch reads it from the same
// struct.
void jpeg_fail(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegBailout*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Silences warnings and trace output. Damage that libjpeg can recover from therefore does not stop
// a decode, and the picture it could rebuild counts as a success.
void jpeg_quiet(j_common_ptr, int) {}

struct JpegDecode {
    jpeg_decompress_struct info;
    JpegBailout error;
    std::string failure;
    RgbaImage image;
    std::vector<std::uint8_t> row;
};

void run_jpeg_decode(JpegDecode& job, std::span<const std::uint8_t> file) {
    // The manager is installed before jpeg_create_decompress, which may already report an error
    // through it. jpeg_std_error fills the whole table, so the two replacements have to come after
    // it.
    job.info.err = jpeg_std_error(&job.error.manager);
    job.error.manager.error_exit = jpeg_fail;
    job.error.manager.emit_message = jpeg_quiet;
    // setjmp gives 0 on the direct call and 1 when jpeg_fail jumps back, so this branch runs after
    // an error in a libjpeg call below. It has to be armed before the first of them.
    if (setjmp(job.error.jump)) {
        job.failure = "not a readable JPEG: " + std::string(job.error.message);
        jpeg_destroy_decompress(&job.info);
        return;
    }
    jpeg_create_decompress(&job.info);
    jpeg_mem_src(&job.info, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&job.info, TRUE);
    // A refusal here does not pass through jpeg_fail, so this branch destroys the decompressor
    // itself.
    if (auto ok = check_decoded_size(job.info.image_width, job.info.image_height); !ok) {
        job.failure = ok.error().message;
        jpeg_destroy_decompress(&job.info);
        return;
    }
    // libjpeg turns YCCK into CMYK but neither into RGB, so these files are converted by hand in
    // the loop; the rest, grey ones included, arrive as RGB. The output space is set after the
    // header is read, which picks a default, and before decompression starts.
    const bool cmyk = job.info.jpeg_color_space == JCS_CMYK || job.info.jpeg_color_space == JCS_YCCK;
    job.info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&job.info);
    const std::uint32_t w = job.info.output_width, h = job.info.output_height;
    const int channels = job.info.output_components;
    job.image.width = w;
    job.image.height = h;
    job.image.rgba.resize(std::size_t{w} * h * 4);
    job.row.resize(std::size_t{w} * static_cast<std::size_t>(channels));
    while (job.info.output_scanline < h) {
        // Read before jpeg_read_scanlines, which advances output_scanline and so also ends the
        // loop.
        const std::size_t y = job.info.output_scanline;
        JSAMPROW rows[1] = {job.row.data()};
        jpeg_read_scanlines(&job.info, rows, 1);
        std::uint8_t* out = job.image.rgba.data() + y * w * 4;
        for (std::size_t x = 0; x < w; ++x) {
            const std::uint8_t* in = job.row.data() + x * static_cast<std::size_t>(channels);
            if (cmyk) {  // Adobe's inverted CMYK
                // In the inverted form 255 means no ink, so multiplying by k darkens: a sample of
                // 200 with k = 128 gives 200 * 128 / 255 = 100.
                const unsigned k = in[3];
                out[x * 4] = static_cast<std::uint8_t>(in[0] * k / 255);
                out[x * 4 + 1] = static_cast<std::uint8_t>(in[1] * k / 255);
                out[x * 4 + 2] = static_cast<std::uint8_t>(in[2] * k / 255);
            } else {
                out[x * 4] = in[0], out[x * 4 + 1] = in[1], out[x * 4 + 2] = in[2];
            }
            out[x * 4 + 3] = 255;
        }
    }
    jpeg_finish_decompress(&job.info);
    jpeg_destroy_decompress(&job.info);
}

Result<RgbaImage> decode_jpeg(std::span<const std::uint8_t> file) {
    // Value-initialised, so info starts zeroed and can be destroyed even if its creation fails at
    // once.
    auto job = std::make_unique<JpegDecode>();
    run_jpeg_decode(*job, file);
    if (!job->failure.empty()) return fail(Error::Kind::Other, std::move(job->failure));
    return std::move(job->image);
}

struct JpegEncode {
    jpeg_compress_struct info;
    JpegBailout error;
    std::string failure;
    // Starts null so that libjpeg allocates the output itself; encode_jpeg frees it.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::vector<std::uint8_t> row;
};

void run_jpeg_encode(JpegEncode& job, const RgbaImage& image, int quality) {
    job.info.err = jpeg_std_error(&job.error.manager);
    job.error.manager.error_exit = jpeg_fail;
    job.error.manager.emit_message = jpeg_quiet;
    if (setjmp(job.error.jump)) {
        job.failure = job.error.message;
        jpeg_destroy_compress(&job.info);
        return;
    }
    jpeg_create_compress(&job.info);
    jpeg_mem_dest(&job.info, &job.buffer, &job.size);
    job.info.image_width = image.width;
    job.info.image_height = image.height;
    job.info.input_components = 3;
    job.info.in_color_space = JCS_RGB;
    // The defaults are derived from in_color_space, so that is set first. The quality comes
    // afterwards, or the defaults would replace its tables.
    jpeg_set_defaults(&job.info);
    jpeg_set_quality(&job.info, quality, TRUE);
    jpeg_start_compress(&job.info, TRUE);
    job.row.resize(std::size_t{image.width} * 3);
    while (job.info.next_scanline < image.height) {
        // Alpha is dropped as it is: a transparent pixel keeps its stored colour.
        const std::uint8_t* in = image.rgba.data() + std::size_t{job.info.next_scanline} * image.width * 4;
        for (std::size_t x = 0; x < image.width; ++x) {
            job.row[x * 3] = in[x * 4], job.row[x * 3 + 1] = in[x * 4 + 1], job.row[x * 3 + 2] = in[x * 4 + 2];
        }
        JSAMPROW rows[1] = {job.row.data()};
        jpeg_write_scanlines(&job.info, rows, 1);
    }
    // Writes the end of the stream and stores the final address and length in buffer and size.
    jpeg_finish_compress(&job.info);
    jpeg_destroy_compress(&job.info);
}

// ---- BMP ------------------------------------------------------------------------
// Uncompressed 24- and 32-bit files (32-bit also with bit-field masks) and
// 8-bit palette files, bottom-up or top-down.

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    // The top byte is widened first, since 128 or more shifted by 24 would not fit an int. The
    // caller ensures that at + 3 lies inside the span.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// A channel picked out by a bit mask, scaled to 8 bits.
std::uint8_t masked(std::uint32_t pixel, std::uint32_t mask) {
    // __builtin_ctz is undefined for 0, so an absent channel is answered first.
    if (mask == 0) return 0;
    const int shift = __builtin_ctz(mask);
    // The shifted mask is the channel's largest value. Mask 0xF800 gives shift 11 and max 31, so a
    // stored 16 becomes 16 * 255 / 31 = 131.
    const std::uint32_t max = mask >> shift;
    return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / max);
}

Result<RgbaImage> decode_bmp(std::span<const std::uint8_t> file) {
    const auto broken = [](const std::string& why) { return fail(Error::Kind::Other, "not a readable BMP: " + why); };
    if (file.size() < 14 + 40) return broken("the file is too short");
    const std::uint32_t pixels_at = le32(file, 10);
    const std::uint32_t header = le32(file, 14);
    // The sum is formed in 64 bits, so a huge header length cannot wrap round and pass.
    if (header < 40 || 14 + std::uint64_t{header} > file.size())
        return broken("unsupported header of " + std::to_string(header) + " bytes");
    const auto width = static_cast<std::int32_t>(le32(file, 18));
    const auto height_signed = static_cast<std::int32_t>(le32(file, 22));
    const std::uint16_t bits = le16(file, 28);
    const std::uint32_t compression = le32(file, 30);
    if (width <= 0 || height_signed == 0 || height_signed == INT32_MIN) return broken("the size is not valid");
    const bool top_down = height_signed < 0;
    const std::uint32_t w = static_cast<std::uint32_t>(width);
    const std::uint32_t h =
        static_cast<std::uint32_t>(top_down ? -static_cast<std::int64_t>(height_signed) : height_signed);
    if (auto ok = check_decoded_size(w, h); !ok) return std::unexpected(ok.error());

    // Defaults for plain 32-bit pixels, whose bytes B, G, R, X read as 0xXXRRGGBB. A zero alpha
    // mask makes the pixels opaque in the loop below.
    std::uint32_t masks[4] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    if (bits == 32 && compression == 3) {
        // BI_BITFIELDS: the masks follow a 40-byte header, or sit inside a longer one.
        const std::size_t at = 14 + 40;
        if (at + 12 > file.size()) return broken("the colour masks are missing");
        masks[0] = le32(file, at), masks[1] = le32(file, at + 4), masks[2] = le32(file, at + 8);
        // The alpha mask lies at offset 66, which a header covers from 56 bytes on (14 + 56 = 70).
        // With a shorter one those bytes are not a mask.
        if (header >= 56 && at + 16 <= file.size()) masks[3] = le32(file, at + 12);
    } else if (compression != 0 || (bits != 8 && bits != 24 && bits != 32)) {
        return broken("only uncompressed 8-, 24- and 32-bit files are read (this one has " + std::to_string(bits) +
                      " bits, compression " + std::to_string(compression) + ")");
    }
    std::vector<std::array<std::uint8_t, 3>> palette;
    if (bits == 8) {
        std::uint32_t colours = le32(file, 46);
        if (colours == 0 || colours > 256) colours = 256;
        const std::uint64_t at = 14 + std::uint64_t{header};
        // Entries are stored as B, G, R and a spare byte, and are turned round to RGB. A table cut
        // off by the end of the file keeps the entries that fit.
        for (std::uint32_t i = 0; i < colours && at + i * 4 + 4 <= file.size(); ++i)
            palette.push_back({file[at + i * 4 + 2], file[at + i * 4 + 1], file[at + i * 4]});
        if (palette.empty()) return broken("the palette is missing");
    }
    // Rows are padded to 4 bytes: 24 bits at width 5 give (120 + 31) / 32 * 4 = 16, which is 15
    // bytes of pixels and one of padding.
    const std::uint64_t stride = (std::uint64_t{bits} * w + 31) / 32 * 4;
    // The first test keeps the subtraction in the second from wrapping.
    if (pixels_at > file.size() || stride * h > file.size() - pixels_at) return broken("the pixel data is cut short");

    RgbaImage out{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t row = 0; row < h; ++row) {
        const std::size_t y = top_down ? row : h - 1 - row;
        const std::uint8_t* in = file.data() + pixels_at + stride * row;
        std::uint8_t* px = out.rgba.data() + y * w * 4;
        for (std::uint32_t x = 0; x < w; ++x, px += 4) {
            if (bits == 8) {
                // An index beyond the palette takes its last entry: with 16 colours, index 200
                // reads entry 15.
                const auto& c = palette[std::min<std::size_t>(in[x], palette.size() - 1)];
                px[0] = c[0], px[1] = c[1], px[2] = c[2], px[3] = 255;
            } else if (bits == 24) {
                px[0] = in[x * 3 + 2], px[1] = in[x * 3 + 1], px[2] = in[x * 3], px[3] = 255;
            } else {
                const std::uint32_t v = le32(std::span(in, stride), std::size_t{x} * 4);
                px[0] = masked(v, masks[0]), px[1] = masked(v, masks[1]), px[2] = masked(v, masks[2]);
                px[3] = masks[3] != 0 ? masked(v, masks[3]) : 255;
            }
        }
    }
    return out;
}

}  // namespace

Result<RgbaImage> decode_image(std::span<const std::uint8_t> file) {
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A matching signature settles the decoder: if that one fails, its error is returned and no
    // other format is tried. Input too short for a signature falls through to the last line.
    if (file.size() >= 8 && std::equal(kPng, kPng + 8, file.begin())) return decode_png(file);
    if (file.size() >= 3 && file[0] == 0xFF && file[1] == 0xD8 && file[2] == 0xFF) return decode_jpeg(file);
    if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') return decode_bmp(file);
    return fail(Error::Kind::Other, "the image format could not be determined (PNG, JPEG and BMP are read)");
}

Result<std::vector<std::uint8_t>> encode_jpeg(const RgbaImage& image, int quality) {
    auto job = std::make_unique<JpegEncode>();
    run_jpeg_encode(*job, image, quality);
    std::vector<std::uint8_t> bytes;
    // The buffer comes from malloc inside libjpeg, so it is released with std::free after success
    // and failure alike.
    if (job->buffer != nullptr) {
        if (job->failure.empty()) bytes.assign(job->buffer, job->buffer + job->size);
        std::free(job->buffer);
    }
    if (!job->failure.empty()) return fail(Error::Kind::Other, std::move(job->failure));
    return bytes;
}

namespace {

// One pass of the separable resize along one axis: `lines` lines of `in_len`
// samples (each 4 floats, `step` floats apart within a line and `line_step`
// between lines) become `out_len` samples.
struct Tap {
    // weights[k] applies to source sample first + k.
    std::size_t first = 0;
    std::vector<float> weights;
};

std::vector<Tap> triangle_taps(std::uint32_t in_len, std::uint32_t out_len) {
    const double ratio = static_cast<double>(in_len) / out_len;
    // When enlarging, the triangle keeps its width and blends neighbouring samples. When reducing,
    // it widens with the ratio so that source samples lying between two outputs still count.
    const double scale = std::max(ratio, 1.0);
    const double support = scale;  // the triangle's support of 1, widened when reducing
    std::vector<Tap> taps(out_len);
    for (std::uint32_t o = 0; o < out_len; ++o) {
        // Positions refer to sample centres. Reducing 4 samples to 2, output 0 has centre 1.0 and
        // covers samples 0 to 2 with weights 0.75, 0.75 and 0.25; divided by their sum of 1.75
        // they become 3/7, 3/7 and 1/7.
        const double centre = (o + 0.5) * ratio;
        auto left = static_cast<std::int64_t>(std::floor(centre - support));
        left = std::clamp<std::int64_t>(left, 0, in_len - 1);
        auto right = static_cast<std::int64_t>(std::ceil(centre + support));
        // The lower bound of left + 1 leaves every tap at least one sample.
        right = std::clamp<std::int64_t>(right, left + 1, in_len);
        Tap& tap = taps[o];
        tap.first = static_cast<std::size_t>(left);
        double sum = 0;
        for (std::int64_t i = left; i < right; ++i) {
            const double weight = std::max(0.0, 1.0 - std::abs((static_cast<double>(i) - (centre - 0.5)) / scale));
            tap.weights.push_back(static_cast<float>(weight));
            sum += weight;
        }
        // The triangle is cut off at the borders, so the raw weights add up to less there; without
        // this division the edges would darken.
        if (sum > 0)
            for (float& weight : tap.weights) weight = static_cast<float>(weight / sum);
    }
    return taps;
}

}  // namespace

RgbaImage resize_triangle(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
    const std::uint32_t w = image.width, h = image.height;
    // Along the columns first (h -> height), then along the rows (w -> width).
    std::vector<float> columns(std::size_t{w} * height * 4);
    // The intermediate picture is w wide and height tall and stays in float, so rounding happens
    // once, after the second pass.
    const auto vertical = triangle_taps(h, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const Tap& tap = vertical[y];
        float* out = columns.data() + std::size_t{y} * w * 4;
        for (std::size_t k = 0; k < tap.weights.size(); ++k) {
            const float weight = tap.weights[k];
            const std::uint8_t* in = image.rgba.data() + (tap.first + k) * w * 4;
            // Sums into columns, which starts at zero. Alpha is weighted like the colours.
            for (std::size_t i = 0; i < std::size_t{w} * 4; ++i) out[i] += weight * in[i];
        }
    }
    RgbaImage out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    const auto horizontal = triangle_taps(w, width);
    for (std::uint32_t y = 0; y < height; ++y) {
        const float* in = columns.data() + std::size_t{y} * w * 4;
        std::uint8_t* row = out.rgba.data() + std::size_t{y} * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            const Tap& tap = horizontal[x];
            float sum[4] = {0, 0, 0, 0};
            for (std::size_t k = 0; k < tap.weights.size(); ++k)
                for (int c = 0; c < 4; ++c) sum[c] += tap.weights[k] * in[(tap.first + k) * 4 + c];
            for (int c = 0; c < 4; ++c)
                row[std::size_t{x} * 4 + c] = static_cast<std::uint8_t>(std::clamp(std::lround(sum[c]), 0L, 255L));
        }
    }
    return out;
}

}  // namespace quorvane::desktop::clipboard_image
