/*
 * Makes a PNG copy of a PNG, JPEG or WebP file, with the longer side brought down to a given edge.
 * scaled_picture_png tells the format by its leading bytes and passes one Work to the matching
 * scale function. PNG and JPEG rows go one by one through BoxScaler into the libpng writer, so
 * their decoded pixels are not held whole; libwebp scales while decoding, and its finished copy is
 * then written out. libpng and libjpeg report errors by longjmp to Work::jump, so each scale
 * function must call setjmp before it reads or writes through them.
 */
#include "quorvane/server/media_editor/scaled_picture.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// clang-format off
#include <png.h>
#include <jpeglib.h>
// clang-format on
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/decode.h>

#include <cerrno>
#include <cstring>

namespace quorvane::server {

namespace {

// A copy's rows from the source's: each source row is added into the copy's
// row it falls in (colour weighted by alpha), and a finished row goes on.
class BoxScaler {
public:
    // Works out once which copy column each source column falls in: from 10 columns to 4, columns
    // 0-2 go to 0, 3-4 to 1, 5-7 to 2 and 8-9 to 3. The product is taken in 64 bits because two
    // large widths overflow 32. The copy must not be larger than the source, or some columns would
    // receive nothing and come out transparent.
    BoxScaler(PictureSize from, PictureSize to)
        : from_(from), to_(to), column_(from.width), sums_(std::size_t(to.width) * 5), out_(std::size_t(to.width) * 4) {
        for (std::uint32_t x = 0; x < from.width; ++x)
            column_[x] = static_cast<std::uint32_t>(std::uint64_t(x) * to.width / from.width);
    }

    // Adds source row `y` (RGBA); answers the finished copy row, if any.
    const std::uint8_t* add_row(std::uint32_t y, const std::uint8_t* rgba) {
        for (std::uint32_t x = 0; x < from_.width; ++x) {
            double* s = &sums_[std::size_t(column_[x]) * 5];
            const double a = rgba[x * 4 + 3];
            // Weighting by alpha keeps hidden colour out of the average. Opaque red (255, 0, 0,
            // 255) beside a clear black pixel (0, 0, 0, 0) gives red 255 * 255 / 255 = 255 and
            // alpha 255 / 2, rounded to 128; a plain mean would darken the red.
            s[0] += rgba[x * 4] * a;
            s[1] += rgba[x * 4 + 1] * a;
            s[2] += rgba[x * 4 + 2] * a;
            s[3] += a;
            s[4] += 1;
        }
        // A copy row is finished when the next source row falls in another one, so rows must
        // arrive in order, each once.
        const bool last = y + 1 == from_.height || row_of(y + 1) != row_of(y);
        if (!last) return nullptr;
        for (std::uint32_t x = 0; x < to_.width; ++x) {
            double* s = &sums_[std::size_t(x) * 5];
            std::uint8_t* o = &out_[std::size_t(x) * 4];
            // A box that is clear throughout has an alpha sum of 0, which must not be divided by.
            // Above 0, the pixel count s[4] is at least 1 too.
            if (s[3] > 0) {
                for (int c = 0; c < 3; ++c)
                    o[c] = static_cast<std::uint8_t>(std::clamp(std::lround(s[c] / s[3]), 0L, 255L));
                o[3] = static_cast<std::uint8_t>(std::clamp(std::lround(s[3] / s[4]), 0L, 255L));
            } else {
                o[0] = o[1] = o[2] = o[3] = 0;
            }
            s[0] = s[1] = s[2] = s[3] = s[4] = 0;
        }
        // Points into out_, which the next finished row overwrites, so the caller has to write it
        // out first.
        return out_.data();
    }

private:
    std::uint32_t row_of(std::uint32_t y) const {
        return static_cast<std::uint32_t>(std::uint64_t(y) * to_.height / from_.height);
    }

    PictureSize from_, to_;
    std::vector<std::uint32_t> column_;
    std::vector<double> sums_;
    std::vector<std::uint8_t> out_;
};

// What one scaling holds. It lives in the caller, outside every setjmp, so
// a decoder's longjmp skips no destructor.
struct Work {
    // Shared by the PNG reader, the PNG writer and the JPEG decoder. It must be set by a function
    // that is still running when one of them fails.
    std::jmp_buf jump;
    std::string failure;
    std::string png;
    std::vector<std::uint8_t> row;
    std::vector<std::uint8_t> whole;  // a WebP's scaled copy
    std::optional<BoxScaler> scaler;
    png_structp reader = nullptr;
    png_infop reader_info = nullptr;
    png_structp writer = nullptr;
    png_infop writer_info = nullptr;
    // The picture, read a piece at a time as the decoder asks (a WebP is
    // mapped instead: libwebp decodes from its bytes at once).
    std::FILE* input = nullptr;
};

// libpng requires that an error handler does not return. The message is copied into Work before
// the jump, so the setjmp branch can put it in its answer.
[[noreturn]] void png_failed(png_structp png, png_const_charp message) {
    auto* work = static_cast<Work*>(png_get_error_ptr(png));
    work->failure = message;
    std::longjmp(work->jump, 1);
}
void png_warned(png_structp, png_const_charp) {}
void png_read_input(png_structp png, png_bytep data, std::size_t n) {
    auto* work = static_cast<Work*>(png_get_io_ptr(png));
    if (std::fread(data, 1, n, work->input) != n) png_error(png, "the file ends early");
}
void png_append(png_structp png, png_bytep data, std::size_t n) {
    static_cast<Work*>(png_get_io_ptr(png))->png.append(reinterpret_cast<const char*>(data), n);
}
// Does nothing, yet must be passed: with a null flush function libpng may use its default, which
// treats the io pointer as a FILE*, and here that is a Work.
void png_no_flush(png_structp) {}

struct JpegFailure {
    // Has to stay the first member: jpeg_failed receives a pointer to the manager and casts it
    // back to the whole JpegFailure.
    jpeg_error_mgr manager;
    Work* work;
};
// Replaces libjpeg's default error_exit, which ends the process.
[[noreturn]] void jpeg_failed(j_common_ptr info) {
    auto* failure = reinterpret_cast<JpegFailure*>(info->err);
    char text[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, text);
    failure->work->failure = text;
    std::longjmp(failure->work->jump, 1);
}

// Starts the copy's PNG (fast deflate: the page decodes it at once).
void start_writer(Work& w, PictureSize size) {
    w.writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, png_failed, png_warned);
    if (!w.writer) {
        w.failure = "out of memory";
        std::longjmp(w.jump, 1);
    }
    w.writer_info = png_create_info_struct(w.writer);
    png_set_write_fn(w.writer, &w, png_append, png_no_flush);
    png_set_compression_level(w.writer, 1);
    png_set_filter(w.writer, 0, PNG_FILTER_SUB);
    png_set_IHDR(w.writer, w.writer_info, size.width, size.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.writer, w.writer_info);
}

void add_row(Work& w, std::uint32_t y, const std::uint8_t* rgba) {
    if (const std::uint8_t* done = w.scaler->add_row(y, rgba)) png_write_row(w.writer, done);
}

// Also refuses a side of 0, which the scalers would divide by. The product is taken in 64 bits,
// and the 400 million in the message has to follow kScaledPictureMaxPixels.
Status too_many(PictureSize size) {
    if (std::uint64_t(size.width) * size.height <= kScaledPictureMaxPixels && size.width > 0 && size.height > 0)
        return ok();
    return fail(Error::Kind::InvalidInput, "The picture is " + std::to_string(size.width) + " × " +
                                               std::to_string(size.height) +
                                               " pixels; the editor opens pictures of at most 400 million pixels.");
}

Status scale_png(Work& w, std::uint32_t edge) {
    w.reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, &w, png_failed, png_warned);
    if (!w.reader) return fail(Error::Kind::Internal, "out of memory");
    w.reader_info = png_create_info_struct(w.reader);
    // Errors from the reader and, later, the writer land here with w.failure filled in. This
    // branch must not use locals changed after setjmp, since their values are then indeterminate.
    if (setjmp(w.jump)) return fail(Error::Kind::InvalidInput, "The PNG cannot be read: " + w.failure);
    png_set_read_fn(w.reader, &w, png_read_input);
    // Lifts libpng's default limit on each side, so that too_many decides by pixel count and gives
    // its own message.
    png_set_user_limits(w.reader, 0x7fffffff, 0x7fffffff);
    png_read_info(w.reader, w.reader_info);
    const PictureSize size{png_get_image_width(w.reader, w.reader_info), png_get_image_height(w.reader, w.reader_info)};
    if (auto refused = too_many(size); !refused) return refused;
    // Interlaced rows come in several passes over the picture, while BoxScaler needs each finished
    // row once, from top to bottom.
    if (png_get_interlace_type(w.reader, w.reader_info) != PNG_INTERLACE_NONE)
        return fail(Error::Kind::InvalidInput,
                    "An interlaced PNG this large cannot be opened; save it without interlacing.");
    // These four turn palette, grey, 16-bit and alpha-less pictures into 8-bit RGBA. They have to
    // be requested before png_read_update_info, which works out the resulting row size.
    png_set_expand(w.reader);
    png_set_strip_16(w.reader);
    png_set_gray_to_rgb(w.reader);
    png_set_add_alpha(w.reader, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(w.reader, w.reader_info);
    // Guards the row buffer: png_read_row writes this many bytes into w.row, which is sized at 4
    // per pixel.
    if (png_get_rowbytes(w.reader, w.reader_info) != std::size_t(size.width) * 4)
        return fail(Error::Kind::InvalidInput, "The PNG's pixels are of a kind that cannot be scaled.");
    const PictureSize to = scaled_size(size, edge);
    w.row.resize(std::size_t(size.width) * 4);
    w.scaler.emplace(size, to);
    start_writer(w, to);
    for (std::uint32_t y = 0; y < size.height; ++y) {
        png_read_row(w.reader, w.row.data(), nullptr);
        add_row(w, y, w.row.data());
    }
    png_write_end(w.writer, nullptr);
    return ok();
}

Status scale_jpeg(Work& w, std::uint32_t edge, jpeg_decompress_struct& info) {
    JpegFailure failure{};
    failure.work = &w;
    // jpeg_std_error fills in the whole manager, so error_exit is replaced after it. Both come
    // before jpeg_create_decompress, which can itself fail.
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpeg_failed;
    if (setjmp(w.jump)) return fail(Error::Kind::InvalidInput, "The JPEG cannot be read: " + w.failure);
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, w.input);
    jpeg_read_header(&info, TRUE);
    const PictureSize size{info.image_width, info.image_height};
    if (auto refused = too_many(size); !refused) return refused;
    const PictureSize to = scaled_size(size, edge);
    // The coarsest DCT scale that still gives at least the copy's size.
    for (unsigned denom : {8u, 4u, 2u}) {
        // For 8000 x 6000 and a copy of 2048 x 1536, 1/8 gives 1000 and 1/4 gives 2000 columns,
        // both too few, so 1/2 with 4000 x 3000 is taken. If none fits, the picture is decoded at
        // full size.
        if ((size.width + denom - 1) / denom >= to.width && (size.height + denom - 1) / denom >= to.height) {
            info.scale_num = 1;
            info.scale_denom = denom;
            break;
        }
    }
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    // The size after DCT scaling, not that of the file: the scaler and the row buffer must match
    // the rows libjpeg really delivers.
    const PictureSize read{info.output_width, info.output_height};
    w.row.resize(std::size_t(read.width) * 4);
    w.scaler.emplace(read, to);
    start_writer(w, to);
    while (info.output_scanline < read.height) {
        // Kept before the read, because jpeg_read_scanlines advances output_scanline.
        const std::uint32_t y = info.output_scanline;
        JSAMPROW line = w.row.data();
        jpeg_read_scanlines(&info, &line, 1);
        add_row(w, y, w.row.data());
    }
    jpeg_finish_decompress(&info);
    png_write_end(w.writer, nullptr);
    return ok();
}

// The picture's bytes mapped read-only: the system's file cache holds them,
// not the server's own memory.
class MappedFile {
public:
    // A failure leaves data_ null, which scale_webp tests. An empty file is turned away first, as
    // mmap refuses a length of 0.
    explicit MappedFile(std::FILE* file) {
        struct stat st {};
        const int fd = ::fileno(file);
        if (::fstat(fd, &st) != 0 || st.st_size <= 0) return;
        void* at = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (at == MAP_FAILED) return;
        ::madvise(at, static_cast<std::size_t>(st.st_size), MADV_SEQUENTIAL);
        data_ = static_cast<const std::uint8_t*>(at);
        size_ = static_cast<std::size_t>(st.st_size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() {
        if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

Status scale_webp(Work& w, std::uint32_t edge) {
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return fail(Error::Kind::Internal, "the WebP decoder cannot start");
    const MappedFile input(w.input);
    if (!input.data())
        return fail(Error::Kind::Io, "the picture cannot be read back: " + std::string(std::strerror(errno)));
    const auto* data = input.data();
    if (WebPGetFeatures(data, input.size(), &config.input) != VP8_STATUS_OK)
        return fail(Error::Kind::InvalidInput, "The WebP cannot be read.");
    const PictureSize size{static_cast<std::uint32_t>(config.input.width),
                           static_cast<std::uint32_t>(config.input.height)};
    if (auto refused = too_many(size); !refused) return refused;
    const PictureSize to = scaled_size(size, edge);
    // libwebp scales as it decodes, into the copy's pixels alone.
    config.options.use_scaling = 1;
    config.options.scaled_width = static_cast<int>(to.width);
    config.options.scaled_height = static_cast<int>(to.height);
    w.whole.resize(std::size_t(to.width) * to.height * 4);
    config.output.colorspace = MODE_RGBA;
    // libwebp writes straight into w.whole, so there is no decoder buffer to free afterwards.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = w.whole.data();
    config.output.u.RGBA.stride = static_cast<int>(to.width * 4);
    config.output.u.RGBA.size = w.whole.size();
    if (WebPDecode(data, input.size(), &config) != VP8_STATUS_OK)
        return fail(Error::Kind::InvalidInput, "The WebP cannot be read.");
    // Set only now, since libwebp reports errors by status code; from start_writer on, png_failed
    // needs a place to jump to.
    if (setjmp(w.jump)) return fail(Error::Kind::Internal, "The scaled copy cannot be written: " + w.failure);
    start_writer(w, to);
    for (std::uint32_t y = 0; y < to.height; ++y)
        png_write_row(w.writer, w.whole.data() + std::size_t(y) * to.width * 4);
    png_write_end(w.writer, nullptr);
    return ok();
}

}  // namespace

// Keeps the proportions and does not enlarge: 6000 x 4000 with edge 2048 becomes 2048 x 1365
// (1365.33 rounded). A thin side stays at least 1: 10000 x 1 with edge 1000 would round 0.1 down
// to 0.
PictureSize scaled_size(PictureSize size, std::uint32_t edge) {
    const std::uint32_t longer = std::max(size.width, size.height);
    if (longer <= edge || longer == 0) return size;
    const double scale = double(edge) / longer;
    const auto side = [&](std::uint32_t n) {
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(n * scale + 0.5)));
    };
    return {side(size.width), side(size.height)};
}

Result<std::string> scaled_picture_png(const std::filesystem::path& file, std::uint32_t edge) {
    Work work;
    work.input = std::fopen(file.c_str(), "rbe");
    if (!work.input)
        return fail(Error::Kind::Io, "the picture cannot be read back: " + std::string(std::strerror(errno)));
    // Twelve bytes cover the longest test: RIFF, a four-byte length, then WEBP. A shorter file
    // gives a shorter view and fails the tests it cannot fill.
    char head[12] = {};
    const std::string_view bytes(head, std::fread(head, 1, sizeof head, work.input));
    // The decoders that read the stream expect the signature, so it must start at the first byte
    // again.
    std::rewind(work.input);
    static constexpr std::string_view kPng("\x89PNG\r\n\x1a\n", 8);
    Status done = ok();
    if (bytes.starts_with(kPng)) {
        done = scale_png(work, edge);
        // Freed here and not in scale_png, so early refusals and longjmps are covered by the same
        // call.
        png_destroy_read_struct(&work.reader, &work.reader_info, nullptr);
    } else if (bytes.starts_with("\xff\xd8\xff")) {
        jpeg_decompress_struct info{};
        done = scale_jpeg(work, edge, info);
        jpeg_destroy_decompress(&info);
    } else if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
        done = scale_webp(work, edge);
    } else {
        done = fail(Error::Kind::InvalidInput, "A picture this large opens only as a PNG, JPEG or WebP file.");
    }
    // The writer exists only if start_writer was reached. It is destroyed on failure too, and the
    // partly written copy in work.png is then dropped with work.
    if (work.writer) png_destroy_write_struct(&work.writer, &work.writer_info);
    std::fclose(work.input);
    if (!done) return std::unexpected(done.error());
    return std::move(work.png);
}

}  // namespace quorvane::server
