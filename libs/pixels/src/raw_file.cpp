#include "quorvane/pixels/raw_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "blur_planes.hpp"
#include "filters/sharpen.hpp"
#include "filters/streaks.hpp"
#include "parallel.hpp"
#include "planes.hpp"
#include "quorvane/base/file_io.hpp"
#include "quorvane/base/hash.hpp"
#include "table.hpp"

namespace quorvane::pixels {

namespace stdfs = std::filesystem;

namespace {

constexpr std::size_t kHeader = 8;  // width and height, u32 little-endian

Error could_not(std::string_view action, const stdfs::path& path, int err) {
    return Error(Error::Kind::Io, "could not " + std::string(action) + " " + path.string() + ": " + std::strerror(err))
        .about(path.string())
        .coded(err);
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() { close(); }
    int get() const { return fd_; }
    int close() { return fd_ < 0 ? 0 : ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

// A whole file mapped; gone with the object.
class Mapping {
public:
    static Result<Mapping, int> map(int fd, std::size_t size, int prot, int flags) {
        void* p = ::mmap(nullptr, size, prot, flags, fd, 0);
        if (p == MAP_FAILED) return std::unexpected(errno);
        // Large folios where the file system has them: a fault then takes in
        // up to 2 MiB at once, which matters most when many threads write
        // into one new file (each small folio added is a turn at its lock).
        (void)::madvise(p, size, MADV_HUGEPAGE);
        return Mapping(static_cast<std::uint8_t*>(p), size);
    }
    Mapping(Mapping&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    Mapping& operator=(Mapping&&) = delete;
    ~Mapping() { unmap(); }

    std::uint8_t* data() const { return data_; }

    void unmap() {
        if (data_ != nullptr) ::munmap(data_, size_);
        data_ = nullptr;
    }

    // Hands back the memory of the whole pages inside [begin, end): a later
    // touch reads them again from the file (or from what was written there),
    // so this only ever costs time, never bytes.
    void release(std::size_t begin, std::size_t end) const {
        static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        begin = (begin + page - 1) / page * page;
        end = std::min(end, size_) / page * page;
        if (begin < end) (void)::madvise(data_ + begin, end - begin, MADV_DONTNEED);
    }

private:
    Mapping(std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t* data_;
    std::size_t size_;
};

// The output: a sibling temporary file that replaces the target when
// committed and is removed otherwise.
class OutputFile {
public:
    // A `size` above 0 makes the file that long, for mapping.
    static Result<OutputFile> create(const stdfs::path& path, std::uint64_t size) {
        stdfs::path dir = path.parent_path();
        if (dir.empty()) dir = ".";
        std::error_code ec;
        stdfs::create_directories(dir, ec);
        if (ec) return fail(could_not("create folder", dir, ec.value()));
        stdfs::path temp = dir / (path.filename().string() + ".tmp." + base::random_hex(6));
        Fd fd(::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.get() < 0) return fail(could_not("create a temporary file for", path, errno));
        OutputFile out(path, std::move(temp), std::move(fd));
        // For a mapping the blocks are taken now, so a full disk is a refusal
        // here rather than a fault while the mapping is written; a file
        // written with write() says so as it is written.
        if (size > 0 && ::fallocate(out.fd_.get(), 0, 0, static_cast<off_t>(size)) != 0) {
            const int err = errno;
            if ((err != EOPNOTSUPP && err != ENOSYS) || ::ftruncate(out.fd_.get(), static_cast<off_t>(size)) != 0)
                return fail(could_not("write", path, err));
        }
        return out;
    }

    OutputFile(OutputFile&& other) noexcept
        : path_(std::move(other.path_)),
          temp_(std::move(other.temp_)),
          fd_(std::move(other.fd_)),
          done_(std::exchange(other.done_, true)) {}
    OutputFile& operator=(OutputFile&&) = delete;
    ~OutputFile() {
        if (!done_) {
            fd_.close();
            ::unlink(temp_.c_str());
        }
    }

    int fd() const { return fd_.get(); }
    const stdfs::path& path() const { return path_; }

    Result<void> commit() {
        if (::fchmod(fd_.get(), 0644) != 0 || fd_.close() != 0) return fail(could_not("write", path_, errno));
        if (::rename(temp_.c_str(), path_.c_str()) != 0) return fail(could_not("replace", path_, errno));
        done_ = true;
        return {};
    }

private:
    OutputFile(stdfs::path path, stdfs::path temp, Fd fd)
        : path_(std::move(path)), temp_(std::move(temp)), fd_(std::move(fd)) {}
    stdfs::path path_;
    stdfs::path temp_;
    Fd fd_;
    bool done_ = false;
};

void put_header(std::uint8_t* out, std::uint32_t width, std::uint32_t height) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<std::uint8_t>(width >> (8 * i));
        out[4 + i] = static_cast<std::uint8_t>(height >> (8 * i));
    }
}

bool write_all(int fd, const iovec* parts, int count) {
    std::vector<iovec> left(parts, parts + count);
    std::size_t first = 0;
    while (first < left.size()) {
        const ssize_t n =
            ::writev(fd, left.data() + first, static_cast<int>(std::min<std::size_t>(left.size() - first, IOV_MAX)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        auto done = static_cast<std::size_t>(n);
        while (first < left.size() && done >= left[first].iov_len) done -= left[first++].iov_len;
        if (first < left.size()) {
            left[first].iov_base = static_cast<std::uint8_t*>(left[first].iov_base) + done;
            left[first].iov_len -= done;
        }
    }
    return true;
}

// The opened input. Anything but a regular file (a pipe, a device) is read
// to its end through an Image.
struct Input {
    Fd fd;
    bool regular = false;
    std::uint64_t size = 0;
};

Result<Input> open_input(const stdfs::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
        // The reader's own sentence for what is wrong with the file.
        auto whole = base::read_file(path);
        return fail(whole ? could_not("read", path, EISDIR) : whole.error());
    }
    const bool regular = S_ISREG(st.st_mode);
    return Input{std::move(fd), regular, regular ? static_cast<std::uint64_t>(st.st_size) : 0};
}

Result<Image> read_input(const RawPicture& in, const Input& input) {
    if (input.regular) {
        if (auto fits = Image::check_rgba8(in.width, in.height, input.size); !fits) {
            return std::unexpected(fits.error());
        }
    }
    PixelBytes bytes(input.regular ? input.size : 1 << 16);
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (input.regular) break;
            PixelBytes more(bytes.size() * 2);
            std::memcpy(more.data(), bytes.data(), filled);
            bytes = std::move(more);
        }
        const ssize_t n = ::read(input.fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(could_not("read", in.path, errno));
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    if (filled != bytes.size()) bytes = PixelBytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(filled));
    auto image = Image::from_rgba8(in.width, in.height, std::move(bytes));
    if (!image) return std::unexpected(image.error());
    return std::move(*image);
}

// Copies into `dst` the source's pixels of rows [y0, y1) that lie outside the area.
void copy_outside(ConstPlane src, Plane dst, const Rect& area, std::uint32_t y0, std::uint32_t y1) {
    const std::size_t left = std::size_t{area.x} * 4;
    const std::size_t right = std::size_t{area.x + area.w} * 4;
    for (std::uint32_t y = y0; y < y1; ++y) {
        if (y < area.y || y >= area.y + area.h) {
            std::memcpy(dst.row(y), src.row(y), src.stride());
            continue;
        }
        std::memcpy(dst.row(y), src.row(y), left);
        std::memcpy(dst.row(y) + right, src.row(y) + right, src.stride() - right);
    }
}

// The input mapped for reading and the output file mapped for writing, its
// header in place: what the filters that work where the pixels lie share.
struct MappedRun {
    Mapping from;
    OutputFile file;
    Mapping to;
    ConstPlane src;
    Plane dst;
};

Result<MappedRun> map_run(const RawPicture& in, const Input& input, const stdfs::path& out, int extra_flags) {
    auto from = Mapping::map(input.fd.get(), input.size, PROT_READ, MAP_PRIVATE | extra_flags);
    if (!from) return fail(could_not("read", in.path, from.error()));
    auto file = QV_TRY(OutputFile::create(out, kHeader + input.size));
    auto to = Mapping::map(file.fd(), kHeader + input.size, PROT_READ | PROT_WRITE, MAP_SHARED);
    if (!to) return fail(could_not("write", out, to.error()));
    put_header(to->data(), in.width, in.height);
    const ConstPlane src{from->data(), in.width, in.height};
    const Plane dst{to->data() + kHeader, in.width, in.height};
    return MappedRun{std::move(*from), std::move(file), std::move(*to), src, dst};
}

Result<void> finish(MappedRun& run) {
    run.to.unmap();
    return run.file.commit();
}

// The filters that go down the picture in bands of rows (the Gaussian blur,
// the unsharp mask, the motion blur): each band's source pages go back once it has read them
// and its result pages once they are written (they stay in the file), so the
// process holds a band's own memory, a few tens of MB whatever the picture's
// size. `changed` is the part of the area the filter writes; the rest is
// copied.
template <typename Work>
Result<void> banded_file(const RawPicture& in, const Input& input, const stdfs::path& out, const Rect& changed,
                         const Work& work) {
    MappedRun run = QV_TRY(map_run(in, input, out, 0));
    const std::size_t stride = run.src.stride();
    BandCalls calls{
        .source_read = [&](std::uint32_t y0,
                           std::uint32_t y1) { run.from.release(std::size_t{y0} * stride, std::size_t{y1} * stride); },
        .result_written =
            [&](std::uint32_t y0, std::uint32_t y1) {
                run.to.release(kHeader + std::size_t{y0} * stride, kHeader + std::size_t{y1} * stride);
            },
    };
    parallel_ranges(
        in.height,
        [&](std::uint32_t y0, std::uint32_t y1) {
            copy_outside(run.src, run.dst, changed, y0, y1);
            calls.source_read(y0, y1);
            calls.result_written(y0, y1);
        },
        64);
    if (changed.w > 0 && changed.h > 0) work(run.src, run.dst, calls);
    return finish(run);
}

Result<void> blur_file(const RawPicture& in, const Input& input, const stdfs::path& out, const Rect& area,
                       double sigma) {
    // Below the blur's floor the area keeps the source's pixels too.
    return banded_file(in, input, out, sigma >= 0.025 ? area : Rect{},
                       [&](ConstPlane src, Plane dst, const BandCalls& calls) {
                           detail::blur_planes(src, dst, area, sigma, detail::thrifty_band_rows(area.w), calls);
                       });
}

Result<void> sharpen_file(const RawPicture& in, const Input& input, const stdfs::path& out, const Rect& area,
                          const Controls& controls) {
    // Below the blur's floor the unsharp mask keeps every pixel.
    return banded_file(in, input, out, controls.get("sharpen_radius") >= 0.025 ? area : Rect{},
                       [&](ConstPlane src, Plane dst, const BandCalls& calls) {
                           detail::unsharp_planes(src, dst, area, controls, detail::thrifty_band_rows(area.w), calls);
                       });
}

Result<void> streak_file(const RawPicture& in, const Input& input, const stdfs::path& out, const Rect& area,
                         const Controls& controls) {
    const double length = controls.get("motion_distance");
    return banded_file(
        in, input, out, length >= 0.05 ? area : Rect{}, [&](ConstPlane src, Plane dst, const BandCalls& calls) {
            detail::streak_rows(src, dst, area, filters::motion_streak(controls.get("motion_angle"), length), calls);
        });
}

// The row filters (the emboss, the lens blur, the noise, the mosaic, the
// twirl): bands of rows are handed out in order; a band's result pages go
// back once it is written, the source's behind the first band not yet done
// (less the reach). Without a work the whole picture is copied.
Result<void> rows_file(const RawPicture& in, const Input& input, const stdfs::path& out, const Rect& changed,
                       const std::optional<RowWork>& rows) {
    MappedRun run = QV_TRY(map_run(in, input, out, 0));
    const Rect area = rows ? changed : Rect{};
    const std::size_t stride = run.src.stride();
    const std::uint32_t band_rows = static_cast<std::uint32_t>(std::clamp<std::size_t>((256 << 10) / stride, 4, 64));
    const std::uint32_t bands = (in.height + band_rows - 1) / band_rows;
    const std::uint64_t reach = rows ? rows->reach : 0;
    const Rect copied = rows && rows->over_copy ? Rect{} : area;
    // Bands are handed out in order. The source rows below the first band
    // not yet done, less the reach, are read by no band still to finish:
    // their pages go back as that edge moves down.
    std::unique_ptr<bool[]> done(new bool[bands]());
    std::mutex edge_lock;
    std::uint32_t first_open = 0;
    std::size_t released = 0;
    std::atomic<std::uint32_t> next{0};

    const auto work = [&](std::uint32_t b) {
        const std::uint32_t y0 = b * band_rows, y1 = std::min(in.height, y0 + band_rows);
        copy_outside(run.src, run.dst, copied, y0, y1);
        const std::uint32_t r0 = std::max(y0, area.y), r1 = std::min(y1, area.y + area.h);
        if (r0 < r1) rows->rows(run.src, run.dst, r0, r1);
        run.to.release(kHeader + std::size_t{y0} * stride, kHeader + std::size_t{y1} * stride);
        std::size_t free_from = 0, free_to = 0;
        {
            const std::lock_guard hold(edge_lock);
            done[b] = true;
            while (first_open < bands && done[first_open]) ++first_open;
            const std::uint64_t edge = std::uint64_t{first_open} * band_rows;
            free_to = static_cast<std::size_t>(first_open == bands ? in.height
                                               : edge > reach      ? std::min<std::uint64_t>(in.height, edge - reach)
                                                                   : 0);
            free_from = std::min(released, free_to);
            released = std::max(released, free_to);
        }
        // Each row is handed back by one worker: the ranges taken under the lock do not meet.
        if (free_from < free_to) run.from.release(free_from * stride, free_to * stride);
    };
    const int workers = std::max(1, tbb::this_task_arena::max_concurrency());
    tbb::parallel_for(
        tbb::blocked_range<int>(0, workers, 1),
        [&](const tbb::blocked_range<int>&) {
            for (std::uint32_t b = next++; b < bands; b = next++) work(b);
        },
        tbb::simple_partitioner());
    return finish(run);
}

}  // namespace

Result<Image> read_raw_file(const RawPicture& in) {
    const Input input = QV_TRY(open_input(in.path));
    return read_input(in, input);
}

Result<void> write_sized_file(const stdfs::path& out, const Image& image) {
    OutputFile file = QV_TRY(OutputFile::create(out, 0));
    std::uint8_t header[kHeader];
    put_header(header, image.width(), image.height());
    const iovec parts[] = {{header, kHeader}, {const_cast<std::uint8_t*>(image.data()), image.bytes().size()}};
    if (!write_all(file.fd(), parts, 2)) return fail(could_not("write", out, errno));
    return file.commit();
}

Result<void> filter_raw_file(const RawPicture& in, const stdfs::path& out, std::string_view filter, const Rect& area,
                             const ControlValues& params, double scale) {
    const Input input = QV_TRY(open_input(in.path));
    if (!input.regular) {
        const Image image = QV_TRY(read_input(in, input));
        auto result = apply_filter(filter, image, area, params, scale);
        if (!result) return std::unexpected(result.error());
        return write_sized_file(out, *result);
    }
    if (auto fits = Image::check_rgba8(in.width, in.height, input.size); !fits) {
        return std::unexpected(fits.error());
    }
    auto prepared = prepare_filter(filter, in.width, in.height, area, params, scale);
    if (!prepared) return std::unexpected(prepared.error());
    const std::string_view id = prepared->filter.spec().id;
    if (id == "gaussian_blur") return blur_file(in, input, out, area, prepared->controls.get("blur_radius"));
    if (id == "motion_blur") return streak_file(in, input, out, area, prepared->controls);
    if (id == "unsharp_mask") return sharpen_file(in, input, out, area, prepared->controls);
    if (const auto* rows = dynamic_cast<const RowFilter*>(&prepared->filter)) {
        return rows_file(in, input, out, area, rows->row_work(area, prepared->controls, in.width));
    }
    const Image image = QV_TRY(read_input(in, input));
    Image result = image.clone();
    prepared->filter.run(image, result, area, prepared->controls);
    return write_sized_file(out, result);
}

}  // namespace quorvane::pixels
