#pragma once
// The one-dimensional Gaussian blur of a line of pixels, and the two-pass blur
// of an area of a picture built on it (also the first step of the unsharp mask).
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quorvane/pixels/image.hpp"

namespace quorvane::pixels {

class Blur1D {
public:
    // The coefficients of the fourth-order recursive form (two damped cosine
    // and sine pairs, a causal and an anti-causal pass).
    struct Recursive {
        double causal[4];       // n⁺0 … n⁺3
        double anticausal[4];   // n⁻1 … n⁻4
        double denominator[4];  // d1 … d4
        double causal_gain;     // G⁺: the causal pass's response to a constant line
    };

    // Buffers one worker reuses from line to line; they grow as needed and
    // are never cleared (every value is written before it is read).
    class Scratch {
    public:
        float* padded(std::size_t n) { return grow(padded_, padded_size_, n); }
        double* causal(std::size_t n) { return grow(causal_, causal_size_, n); }
        double* ring(std::size_t n) { return grow(ring_, ring_size_, n); }

    private:
        template <typename T>
        static T* grow(std::unique_ptr<T[]>& buffer, std::size_t& size, std::size_t n) {
            if (size < n) buffer.reset(new T[n]), size = n;
            return buffer.get();
        }
        std::unique_ptr<float[]> padded_;
        std::unique_ptr<double[]> causal_;
        std::unique_ptr<double[]> ring_;
        std::size_t padded_size_ = 0, causal_size_ = 0, ring_size_ = 0;
    };

    // The sampled kernel (2r + 1 f32 weights) up to σ = 3, the recursive form
    // (f64) above it, so a line costs the same at any width.
    explicit Blur1D(double sigma);

    bool is_kernel() const { return !weights_.empty(); }
    // How many pixels beyond an area edge the blur reads: r, or ceil(3σ).
    std::uint32_t reach() const { return reach_; }
    // The weights for offsets −r … r (kernel form only).
    std::span<const float> weights() const { return weights_; }
    const Recursive& recursive() const { return recursive_; }

    // Blurs a line of pixels of four f32 channels each (line.size() / 4 pixels)
    // in place, each channel on its own; beyond its ends the line continues
    // with its end pixel.
    void apply(std::span<float> line, Scratch& scratch) const;

    // Blurs `n` rows of `lanes` f32 values in place: every lane is a line of
    // its own running down the rows. Several lines interleaved this way give
    // the same values as one at a time, only faster. `lanes` is 4, 16 or 64.
    void apply_lanes(float* data, std::size_t n, std::size_t lanes, Scratch& scratch) const;

private:
    std::vector<float> weights_;
    Recursive recursive_{};
    std::uint32_t reach_ = 0;
};

// Blurs the pixels of `area` of `src` with standard deviation `sigma` into
// `dst` (nothing else of `dst` is written), reading up to the blur's reach
// beyond the area from `src` so the blur runs on past the area's edge. Colour
// is blurred premultiplied by alpha. Below σ 0.025 nothing is done.
void blur_area(const Image& src, Image& dst, const Rect& area, double sigma);

}  // namespace quorvane::pixels
