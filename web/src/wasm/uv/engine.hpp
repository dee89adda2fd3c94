// The UV engine's stages over one shape: islands (islands.cpp), flattening and
// relaxation of each island (flatten.cpp), packing and the layout's measures
// (pack.cpp). The exported functions (exports.cpp) run them in that order.
#pragma once
#include "base.hpp"

// Entries one factor may hold before an island's system is solved by
// conjugate gradients instead. A build may set it (-DQV_UV_FACTOR_BUDGET=n):
// the test module sets it tiny, so small shapes take the iterative paths.
#ifndef QV_UV_FACTOR_BUDGET
#define QV_UV_FACTOR_BUDGET (24u << 20)
#endif

namespace uv {

// The iterative solves taken, by system. Counted only where the build sets
// QV_UV_COUNT_SOLVES (the test module, which exports uv_iterative_solves), so
// its tests can tell that the paths they mean to reach were taken.
enum class Solve : u32 { tutte, lscm_blocks, lscm_jacobi, arap, kinds };
#ifdef QV_UV_COUNT_SOLVES
extern u32 iterative_solves[static_cast<u32>(Solve::kinds)];
inline void count_iterative(Solve kind) { iterative_solves[static_cast<u32>(kind)]++; }
#else
inline void count_iterative(Solve) {}
#endif

struct Shape {
    // input, checked and copied
    u32 points = 0;
    u32 triangles = 0;
    Buf<V3> pos;
    Buf<u32> tri;        // 3 point indices a triangle
    Buf<u32> group;      // the square of each triangle (0 when none given)
    Buf<double> weight;  // > 0, 1 when none given

    // islands
    Buf<u32> twin;  // per half-edge 3t+k (corner k to k+1): the joined half-edge, or kNone at a cut or border
    Buf<u32> tri_island;
    u32 islands = 0;
    Buf<u32> island_tri_start;  // islands + 1
    Buf<u32> island_tris;
    bool closed = false;  // some island had no border before it was cut open

    // output vertices, contiguous per island
    Buf<u32> corner;  // per corner
    Buf<u32> vertex_point;
    Buf<u32> island_vertex_start;  // islands + 1
    Buf<double> uv;                // 2 per vertex

    V3 p(u32 t, u32 k) const { return pos[tri[3 * t + k]]; }
};

// A face in its own plane: corner 0 at the origin, corner 1 at (l, 0) and
// corner 2 at (a, b), b > 0; `x` and `y` are the plane's axes in 3D. A face
// without an area to speak of (next to its longest edge) is not `real`: it
// carries no weight in any energy and no measure.
struct Frame {
    double l, a, b, area;
    V3 x, y;
    bool real;
};

inline Frame face_frame(V3 p0, V3 p1, V3 p2) {
    Frame f = {};
    V3 e1 = sub(p1, p0), e2 = sub(p2, p0), e3 = sub(p2, p1);
    V3 n = cross(e1, e2);
    double twice = len(n);
    double longest = max(dot(e1, e1), max(dot(e2, e2), dot(e3, e3)));
    f.l = len(e1);
    f.area = 0.5 * twice;
    f.real = f.l > 0 && longest > 0 && twice > 1e-10 * longest && finite(twice) && finite(longest);
    if (!f.real) return f;
    f.x = {e1.x / f.l, e1.y / f.l, e1.z / f.l};
    f.y = cross({n.x / twice, n.y / twice, n.z / twice}, f.x);
    f.a = dot(e2, f.x);
    f.b = twice / f.l;
    return f;
}

// Joins triangles along shared edges that are no seam, cuts every piece that
// is no disc into discs and numbers the output vertices. False when memory runs out.
bool build_islands(Shape& s, const u32* seams, u32 seam_count);

// Lays one island flat (Tutte, then LSCM, then `relax` guarded ARAP steps)
// into s.uv at the island's true 3D scale. False when memory runs out.
bool flatten_island(Shape& s, u32 island, u32 relax);

struct Measures {
    double stretch = 1;
    double coverage = 0;
    bool upside_down = false;
};

// Turns each island upright against `up`, scales it by its weight and packs
// the islands of each square into 0..1 with `margin` between them.
bool pack_islands(Shape& s, double margin, V3 up, Measures& m);

}  // namespace uv
