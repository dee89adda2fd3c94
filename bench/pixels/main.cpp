// The pixel filters on a 4096×4096 RGBA picture, each beside the nearest
// ImageMagick (Magick++) operation and, for the two blurs, libvips:
//
//   gaussian_blur σ 5            gaussianBlur(0, 5)            vips_gaussblur σ 5
//   unsharp_mask 100 %, r 1, t 0 unsharpmask(0, 1, 1.0, 0)     vips_sharpen σ 1
//   add_noise 10 %, colour 50 %  addNoise(GaussianNoise)
//   mosaic cell 10               scale to 410×410, sample back
//   lens_blur radius 10          convolve with a normalised 21×21 disc (ImageMagick has no lens blur)
//   motion_blur 20 px at 0°      motionBlur(20, 20, 0)
//   emboss height 3              emboss(3, 1)
//   twirl 50°                    swirl(50)
//
// Every iteration makes its own result picture (our destination copy, a copy
// of the prepared Magick::Image, the memory vips writes into), and all of them
// use every processor. Run: qv_bench_pixels --benchmark_filter='^(gaussian_blur|unsharp_mask|add_noise|mosaic)/'
// and --benchmark_filter='^(lens_blur|motion_blur|emboss|twirl)/'
#include <benchmark/benchmark.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "quorvane/pixels/image.hpp"
#include "quorvane/pixels/filter_table.hpp"

#if QV_BENCH_MAGICK
#include <Magick++.h>
#endif
#if QV_BENCH_VIPS
#include <vips/vips.h>
#endif

namespace {

namespace px = quorvane::pixels;

// Compares the project's filters with ImageMagick and libvips by feeding all of them the same
// generated pixels. The bytes are made once, on first use, and each side wraps them in its own
// image type before its timing loop or, for libvips, inside it. Three runners, one per library,
// take the filter name or a small lambda as the operation and report pixels processed. The
// benchmarks register themselves during static initialisation, and main then runs those the
// command line selects. The two reference sides are compiled in only when their build switches are
// on.
constexpr std::uint32_t kSide = 4096;

// Gradients plus noise; the bottom-right quarter partly transparent.
const px::PixelBytes& picture_bytes() {
    // Built on the first call and kept until exit, so pointers into it stay valid for every
    // benchmark that borrows the pixels.
    static const px::PixelBytes bytes = [] {
        // Widening the first factor keeps the product out of 32-bit arithmetic. The present side
        // needs 67,108,864 bytes, but a side of 32,768 would wrap to 0.
        px::PixelBytes b(std::size_t{kSide} * kSide * 4);
        // A fixed seed gives the same picture on each run, which keeps timings comparable. It must
        // not be 0, because the shift-and-xor step below would then yield 0 forever.
        std::uint64_t state = 0x2545f4914f6cdd1dULL;
        for (std::uint32_t y = 0; y < kSide; ++y) {
            for (std::uint32_t x = 0; x < kSide; ++x) {
                state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                // The low five bits give 0 to 31, so the noise runs from -16 to 15. One value
                // serves all three colour channels of a pixel.
                const int noise = static_cast<int>(state & 31) - 16;
                std::uint8_t* p = b.data() + (std::size_t{y} * kSide + x) * 4;
                // Clamping comes before the narrowing cast, which would otherwise wrap: 5 - 16 =
                // -11 becomes 0 here instead of 245, and 250 + 15 = 265 becomes 255 instead of 9.
                auto level = [&](int v) { return static_cast<std::uint8_t>(std::clamp(v + noise, 0, 255)); };
                p[0] = level(static_cast<int>(x * 255 / kSide));
                p[1] = level(static_cast<int>(y * 255 / kSide));
                // Divides by twice the side because x + y reaches 8,190; the largest base level is
                // 8,190 * 255 / 8,192 = 254.
                p[2] = level(static_cast<int>((x + y) * 255 / (2 * kSide)));
                // Alpha comes from bits 8 to 15, apart from the bits used for the noise, and may
                // be any value from 0 to 255. Outside the quarter it is fully opaque.
                p[3] = x >= kSide / 2 && y >= kSide / 2 ? static_cast<std::uint8_t>((state >> 8) & 255) : 255;
            }
        }
        return b;
    }();
    return bytes;
}

const px::Image& picture() {
    static const px::Image image = std::move(px::Image::from_rgba8(kSide, kSide, picture_bytes()).value());
    return image;
}

// Fetches the picture before the loop, so generating it on the first call is not timed. Each
// iteration filters the full area and also frees its result, since out goes out of scope inside
// the loop.
void ours(benchmark::State& state, const char* id, px::ControlValues params) {
    const px::Image& image = picture();
    for (auto _ : state) {
        auto out = px::apply_filter(id, image, {0, 0, kSide, kSide}, params, 1);
        benchmark::DoNotOptimize(out->data());
    }
    // Counts pixels as items, 16,777,216 per iteration, so the items-per-second column reads as
    // pixels per second.
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// Wall time is used for all these benchmarks because the work is spread over threads, and the CPU
// time of the calling thread would miss most of it. The name puts the filter before the library,
// so one prefix selects all sides of a comparison.
BENCHMARK_CAPTURE(ours, gaussian_blur, "gaussian_blur", {{"blur_radius", 5}})
    ->Name("gaussian_blur/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, unsharp_mask, "unsharp_mask",
                  {{"sharpen_amount", 100}, {"sharpen_radius", 1}, {"sharpen_threshold", 0}})
    ->Name("unsharp_mask/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, add_noise, "add_noise", {{"noise_amount", 10}, {"noise_colour", 50}})
    ->Name("add_noise/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, mosaic, "mosaic", {{"mosaic_cell", 10}})
    ->Name("mosaic/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, lens_blur, "lens_blur", {{"lens_radius", 10}, {"lens_brightness", 0}})
    ->Name("lens_blur/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, motion_blur, "motion_blur", {{"motion_distance", 20}, {"motion_angle", 0}})
    ->Name("motion_blur/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, emboss, "emboss", {{"emboss_height", 3}})
    ->Name("emboss/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ours, twirl, "twirl", {{"twirl_angle", 50}})
    ->Name("twirl/ours")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

#if QV_BENCH_MAGICK
// InitializeMagick has to run before the first Image is made, so both happen in the same one-time
// initialiser.
const Magick::Image& magick_picture() {
    static const Magick::Image image = [] {
        Magick::InitializeMagick(nullptr);
        return Magick::Image(kSide, kSide, "RGBA", Magick::CharPixel, picture_bytes().data());
    }();
    return image;
}

template <typename Op>
void imagemagick(benchmark::State& state, Op op) {
    const Magick::Image& prepared = magick_picture();
    for (auto _ : state) {
        // Magick++ images share pixels by reference count until one is modified, so op works on
        // its own pixels and the prepared picture stays unchanged for the next iteration.
        Magick::Image copy(prepared);
        op(copy);
        benchmark::DoNotOptimize(copy.constImage());
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// Radius 0 lets ImageMagick derive the kernel size from the sigma of 5.
BENCHMARK_CAPTURE(imagemagick, gaussian_blur, [](Magick::Image& i) { i.gaussianBlur(0, 5); })
    ->Name("gaussian_blur/imagemagick")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(imagemagick, unsharp_mask, [](Magick::Image& i) { i.unsharpmask(0, 1, 1.0, 0); })
    ->Name("unsharp_mask/imagemagick")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(imagemagick, add_noise, [](Magick::Image& i) { i.addNoise(MagickCore::GaussianNoise); })
    ->Name("add_noise/imagemagick")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// 4,096 / 10 = 409.6, rounded up to 410, so a cell is about 9.99 pixels wide. Both sizes are
// written out and must follow kSide and the cell size given to our filter.
BENCHMARK_CAPTURE(imagemagick, mosaic,
                  [](Magick::Image& i) {
                      i.scale(Magick::Geometry("410x410!"));
                      // sample picks existing pixels without blending, which keeps the enlarged
                      // cells flat with hard edges.
                      i.sample(Magick::Geometry("4096x4096!"));
                  })
    ->Name("mosaic/imagemagick")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// A disc of radius 10 in a 21×21 kernel, its weights adding up to 1.
std::vector<double> disc_kernel() {
    std::vector<double> k(21 * 21, 0.0);
    double total = 0;
    for (int y = -10; y <= 10; ++y) {
        for (int x = -10; x <= 10; ++x) {
            // The comma keeps both assignments under the if. Offset (8, 6) gives 100 and is
            // inside, (8, 7) gives 113 and stays 0; the centre lands at index 10 * 21 + 10 = 220.
            if (x * x + y * y <= 100) k[(y + 10) * 21 + x + 10] = 1, total += 1;
        }
    }
    // 317 cells lie inside the disc, so each ends up at 1/317, about 0.00315.
    for (double& v : k) v /= total;
    return k;
}

BENCHMARK_CAPTURE(imagemagick, lens_blur,
                  [](Magick::Image& i) {
                      // Static, so the kernel is computed once and not in each iteration. The
                      // order passed below must match its side, since convolve reads 21 * 21
                      // values from the bare pointer.
                      static const std::vector<double> kernel = disc_kernel();
                      i.convolve(21, kernel.data());
                  })
    ->Name("lens_blur/imagemagick")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(imagemagick, motion_blur, [](Magick::Image& i) { i.motionBlur(20, 20, 0); })
    ->Name("motion_blur/imagemagick")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(imagemagick, emboss, [](Magick::Image& i) { i.emboss(3, 1); })
    ->Name("emboss/imagemagick")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(imagemagick, twirl, [](Magick::Image& i) { i.swirl(50); })
    ->Name("twirl/imagemagick")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#endif

#if QV_BENCH_VIPS
// Runs `op` on the picture held in memory and writes the result to memory,
// which makes libvips compute every pixel.
template <typename Op>
void vips(benchmark::State& state, Op op) {
    // VIPS_INIT returns non-zero on failure. The outcome is remembered, so after a failed start
    // each libvips benchmark reports an error instead of trying again.
    static const bool started = [] {
        if (VIPS_INIT("qv_bench_pixels")) return false;
        // Turns off the cache of recent operations, so an iteration cannot be answered with an
        // earlier result.
        vips_cache_set_max(0);
        return true;
    }();
    if (!started) {
        state.SkipWithError("libvips did not start");
        return;
    }
    const auto& bytes = picture_bytes();
    for (auto _ : state) {
        // libvips reads the caller's memory without copying it, which works because the shared
        // bytes live until exit.
        VipsImage* in = vips_image_new_from_memory(bytes.data(), bytes.size(), kSide, kSide, 4, VIPS_FORMAT_UCHAR);
        // Bands alone do not say sRGB; sharpen needs to know the colour space.
        if (in != nullptr) in->Type = VIPS_INTERPRETATION_sRGB;
        VipsImage* out = nullptr;
        // The null check comes first, so op never sees a missing input; the operations return
        // non-zero on failure.
        if (in == nullptr || op(in, &out) != 0) {
            state.SkipWithError(vips_error_buffer());
            if (in != nullptr) g_object_unref(in);
            return;
        }
        std::size_t size = 0;
        // The returned buffer belongs to the caller and is released with g_free. It and both image
        // references are dropped in each iteration, or memory would grow by a whole picture every
        // time.
        void* memory = vips_image_write_to_memory(out, &size);
        benchmark::DoNotOptimize(memory);
        g_free(memory);
        g_object_unref(out);
        g_object_unref(in);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

BENCHMARK_CAPTURE(vips, gaussian_blur,
                  [](VipsImage* in, VipsImage** out) { return vips_gaussblur(in, out, 5.0, nullptr); })
    ->Name("gaussian_blur/vips")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// Options are variadic name and value pairs ended by nullptr. The sigma must be written as a
// double, because an int would be misread.
BENCHMARK_CAPTURE(vips, unsharp_mask,
                  [](VipsImage* in, VipsImage** out) { return vips_sharpen(in, out, "sigma", 1.0, nullptr); })
    ->Name("unsharp_mask/vips")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
#if !QV_BENCH_MAGICK
    // Goes to stderr, so the benchmark report on stdout stays parseable.
    std::fprintf(stderr, "qv_bench_pixels: built without Magick++; only our side and libvips run\n");
#endif
#if !QV_BENCH_VIPS
    std::fprintf(stderr, "qv_bench_pixels: built without libvips; the vips references are left out\n");
#endif
    // Initialize removes the flags it knows from argv; whatever is left over is reported by the
    // next call and ends the run with code 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
