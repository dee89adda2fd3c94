// The module's interface: the page reserves room for its lists with uv_alloc,
// unfolds one shape, reads the results through the pointers below, then frees
// its reservations and releases the results. All numbers are 32-bit.
//
// uv_unfold answers 0 on success; 1 when a triangle or seam names a point the
// shape does not have; 2 when a list does not lie inside the module's memory;
// 3 when the memory cannot grow enough for the shape.
#include "engine.hpp"

// export_name puts the function in the module's export table under exactly this name, and extern
// "C" keeps the symbol itself unmangled.
#define UV_EXPORT(name) extern "C" __attribute__((export_name(#name), visibility("default")))

namespace {

using namespace uv;

// Owns its four blocks. Their addresses, handed to the page by the getters below, hold until the
// next uv_unfold or uv_release.
struct Results {
    u32* corner;
    u32* vertex_point;
    float* uv;
    u32* triangle_island;
    u32 vertices;
    u32 islands;
    i32 closed;
    float stretch;
    float coverage;
    i32 upside_down;
};

Results results;  // zero: nothing unfolded yet

// Clearing the struct after the frees leaves no stale pointer, so a second call cannot free the
// same blocks twice.
void release_results() {
    mem_free(results.corner);
    mem_free(results.vertex_point);
    mem_free(results.uv);
    mem_free(results.triangle_island);
    results = Results{};
}

// The end is computed in 64 bits because 32 would wrap: at = 0xfffffff0 with 2 entries of 12 bytes
// ends at 4294967304, which would wrap to 8 and pass.
bool in_memory(u32 at, u32 count, u32 size) {
    // An empty list passes whatever its address, so the page may give 0 for a list it does not
    // have.
    if (count == 0) return true;
    u64 end = static_cast<u64>(at) + static_cast<u64>(count) * size;
    // The builtin counts pages of 64 KiB, hence the factor.
    return end <= static_cast<u64>(__builtin_wasm_memory_size(0)) * 65536;
}

// Keeps 32-bit products such as 3 * triangle_count from wrapping: 3 * 0x0fffffff is 0x2ffffffd.
// The weight and group counts need no such cap, being multiplied only in 64 bits.
constexpr u32 kMaxCount = 0x0fffffff;

i32 unfold(u32 positions, u32 point_count, u32 triangles, u32 triangle_count, u32 seams, u32 seam_count, float margin,
           u32 relax, u32 weights, u32 weight_count, u32 groups, u32 group_count, float up_x, float up_y, float up_z) {
    if (point_count > kMaxCount || triangle_count > kMaxCount || seam_count > kMaxCount) return 2;
    if (!in_memory(positions, point_count, 12) || !in_memory(triangles, triangle_count, 12) ||
        !in_memory(seams, seam_count, 8) || !in_memory(weights, weight_count, 4) || !in_memory(groups, group_count, 4))
        return 2;
    const u32* tri_in = reinterpret_cast<const u32*>(static_cast<usize>(triangles));
    const u32* seam_in = reinterpret_cast<const u32*>(static_cast<usize>(seams));
    // The stages index `pos` by these values without checking again, so this must come before
    // them.
    for (u32 i = 0; i < 3 * triangle_count; i++)
        if (tri_in[i] >= point_count) return 1;
    for (u32 i = 0; i < 2 * seam_count; i++)
        if (seam_in[i] >= point_count) return 1;

    // Each early return below frees the buffers through their destructors.
    Shape s;
    s.points = point_count;
    s.triangles = triangle_count;
    if (!s.pos.resize(point_count) || !s.tri.resize(3 * triangle_count) || !s.group.resize(triangle_count) ||
        !s.weight.resize(triangle_count))
        return 3;
    const float* pos_in = reinterpret_cast<const float*>(static_cast<usize>(positions));
    for (u32 i = 0; i < point_count; i++) {
        double c[3];
        for (u32 k = 0; k < 3; k++) {
            double x = pos_in[3 * i + k];
            // A NaN or infinite coordinate becomes 0, so it cannot spread through the solvers.
            c[k] = finite(x) ? x : 0;
        }
        s.pos[i] = {c[0], c[1], c[2]};
    }
    memcpy(s.tri.p, tri_in, 3 * static_cast<usize>(triangle_count) * 4);
    const float* weight_in = reinterpret_cast<const float*>(static_cast<usize>(weights));
    const u32* group_in = reinterpret_cast<const u32*>(static_cast<usize>(groups));
    for (u32 t = 0; t < triangle_count; t++) {
        // The list may be shorter than the triangles: the rest weigh 1.
        double w = t < weight_count ? weight_in[t] : 1;
        // Zero, negative and non-finite weights become 1, not the lower bound, while 0.00001 is
        // raised to 0.0001.
        s.weight[t] = finite(w) && w > 0 ? clamp(w, 1e-4, 1e4) : 1;
        s.group[t] = t < group_count ? group_in[t] : 0;
    }

    // flatten_island reads the vertex ranges and twins made here, and packing needs every island
    // already flat.
    if (!build_islands(s, seam_in, seam_count)) return 3;
    relax = min<u32>(relax, 1000);
    for (u32 i = 0; i < s.islands; i++)
        if (!flatten_island(s, i, relax)) return 3;
    Measures m;
    if (!pack_islands(s, margin, V3{up_x, up_y, up_z}, m)) return 3;

    // Read before take() below, which sets `n` back to 0.
    u32 vertices = s.vertex_point.n;
    // At least 4 bytes are asked for, so that a shape without vertices does not request an empty
    // block.
    float* uv = static_cast<float*>(mem_alloc(max<u32>(8 * vertices, 4)));
    if (!uv) return 3;
    for (u32 i = 0; i < 2 * vertices; i++) uv[i] = static_cast<float>(s.uv[i]);
    // `results` is filled only after the last step that can fail. take() moves the blocks out of
    // `s`, whose destructor would otherwise free them on return.
    results.uv = uv;
    results.corner = s.corner.take();
    results.vertex_point = s.vertex_point.take();
    results.triangle_island = s.tri_island.take();
    results.vertices = vertices;
    results.islands = s.islands;
    results.closed = s.closed ? 1 : 0;
    results.stretch = static_cast<float>(m.stretch);
    results.coverage = static_cast<float>(m.coverage);
    results.upside_down = m.upside_down ? 1 : 0;
    return 0;
}

}  // namespace

// Answers 0 when the memory cannot grow. Growth detaches the page's typed-array views, so they
// must be made anew after a call that may allocate, uv_unfold included.
UV_EXPORT(uv_alloc) u32 uv_alloc(u32 size) {
    return static_cast<u32>(reinterpret_cast<usize>(mem_alloc(size < 4 ? 4 : size)));
}

UV_EXPORT(uv_free) void uv_free(u32 pointer, u32 size) {
    (void)size;  // the heap knows each block's size
    mem_free(reinterpret_cast<void*>(static_cast<usize>(pointer)));
}

UV_EXPORT(uv_unfold)
i32 uv_unfold(u32 positions, u32 point_count, u32 triangles, u32 triangle_count, u32 seams, u32 seam_count,
              float margin, u32 relax, u32 weights, u32 weight_count, u32 groups, u32 group_count, float up_x,
              float up_y, float up_z) {
    // The old results go before the input is checked, so even an answer of 1 or 2 leaves none
    // behind.
    release_results();
    i32 answer = unfold(positions, point_count, triangles, triangle_count, seams, seam_count, margin, relax, weights,
                        weight_count, groups, group_count, up_x, up_y, up_z);
    if (answer != 0) release_results();
    return answer;
}

UV_EXPORT(uv_vertices) u32 uv_vertices() { return results.vertices; }
// Like the other addresses, 0 until an unfold succeeds and again after a release.
UV_EXPORT(uv_corner_vertex) u32 uv_corner_vertex() { return static_cast<u32>(reinterpret_cast<usize>(results.corner)); }
UV_EXPORT(uv_vertex_point) u32 uv_vertex_point() {
    return static_cast<u32>(reinterpret_cast<usize>(results.vertex_point));
}
// Two floats a vertex, u then v.
UV_EXPORT(uv_uv) u32 uv_uv() { return static_cast<u32>(reinterpret_cast<usize>(results.uv)); }
UV_EXPORT(uv_triangle_island) u32 uv_triangle_island() {
    return static_cast<u32>(reinterpret_cast<usize>(results.triangle_island));
}
UV_EXPORT(uv_islands) u32 uv_islands() { return results.islands; }
UV_EXPORT(uv_closed) i32 uv_closed() { return results.closed; }
UV_EXPORT(uv_stretch) float uv_stretch() { return results.stretch; }
UV_EXPORT(uv_coverage) float uv_coverage() { return results.coverage; }
UV_EXPORT(uv_upside_down) i32 uv_upside_down() { return results.upside_down; }
UV_EXPORT(uv_release) void uv_release() { release_results(); }

#ifdef QV_UV_COUNT_SOLVES
u32 uv::iterative_solves[static_cast<u32>(uv::Solve::kinds)];

// How many solves of `kind` (0 Tutte, 1 LSCM over the factored blocks, 2 LSCM
// with Jacobi, 3 an ARAP step) ran by conjugate gradients since the module started.
UV_EXPORT(uv_iterative_solves) u32 uv_iterative_solves(u32 kind) {
    // `kinds` is the count of real kinds, so it and larger values answer 0 instead of reading past
    // the array.
    return kind < static_cast<u32>(Solve::kinds) ? iterative_solves[kind] : 0;
}
#endif
