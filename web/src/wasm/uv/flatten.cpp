// One island laid flat:
//  1. Tutte: the longest border loop on a circle, every other vertex at the
//     mean of its neighbours. Never folds for a disc, so it is the fallback.
//  2. LSCM: the conformal energy (Dirichlet minus signed area) with two far
//     apart border vertices pinned, u and v factored together; past the
//     factor budget, conjugate gradients from the Tutte layout preconditioned
//     by a factor of the Dirichlet blocks. Kept unless it folds clearly more
//     faces than Tutte.
//  3. ARAP: `relax` local/global steps towards a rigid copy of each triangle,
//     the global step by one factor of the cotangent Laplacian. The border
//     guard takes a step in part when the whole would make the outline cross
//     itself or fold more faces, and ends the relaxation when no part will do.
//  4. SLIM: up to (relax + 1) / 2 steps (at most 5) on the symmetric Dirichlet
//     energy from a layout without folds, each as far as no face folds, the
//     energy falls and the border guard allows.
// Factors are LDL^T in nested-dissection order (sparse.cpp); a system whose
// factor would not fit the budget is solved by Jacobi-preconditioned CG. Degenerate
// triangles carry no cotangent weight; a faint uniform Laplacian keeps every
// system definite even when all of an island's faces are flat.
#include "engine.hpp"
#include "sparse.hpp"

namespace uv {
namespace {

constexpr double kTwoPi = 6.283185307179586;
// entries of one factor (12 bytes each) before an island is solved iteratively
constexpr u64 kFactorBudget = QV_UV_FACTOR_BUDGET;
// SLIM factors a system of both coordinates at every step: only islands whose
// factor stays this small take it
constexpr u64 kSlimBudget = 4u << 20;

struct Tri {
    u32 v[3];       // local vertices
    double q[6];    // the triangle in its own plane: q0 = (0,0), q1 = (|e1|,0), q2
    double cot[3];  // cotangent of the angle at each corner (scaled down for slivers)
    double area;    // 3D area
    bool real;      // a triangle with area and three distinct vertices
    u32 global;     // the shape's triangle
};

// Symmetric sparse matrix: off-diagonal entries by row, diagonal apart.
struct Sparse {
    u32 n = 0;
    Buf<u32> start, col;
    Buf<double> val, diag;
    Buf<double> uni_val, uni_diag;  // the uniform (graph) Laplacian of the same pattern

    void mul(const double* x, double* y) const {
        for (u32 i = 0; i < n; i++) {
            double s = diag[i] * x[i];
            for (u32 k = start[i]; k < start[i + 1]; k++) s += val[k] * x[col[k]];
            y[i] = s;
        }
    }
    void mul_uniform(const double* x, double* y) const {
        for (u32 i = 0; i < n; i++) {
            double s = uni_diag[i] * x[i];
            for (u32 k = start[i]; k < start[i + 1]; k++) s += uni_val[k] * x[col[k]];
            y[i] = s;
        }
    }
};

struct Scratch {
    Buf<double> r, z, p, q;
    bool init(u32 n) { return r.resize(n) && z.resize(n) && p.resize(n) && q.resize(n); }
};

// Preconditioned CG for A x = b over the entries not `fixed` (those keep the
// value x has). `mv` computes y = A x over the whole vector, `pc` z = M^-1 r
// (zero where fixed).
template <class MV, class PC>
void conjugate_gradients(const MV& mv, const PC& pc, u32 n, double* x, const double* b, const u8* fixed,
                         u32 max_iterations, double tolerance, Scratch& w) {
    double* r = w.r.p;
    double* z = w.z.p;
    double* p = w.p.p;
    double* q = w.q.p;
    mv(x, q);
    double rr = 0, bb = 0;
    for (u32 i = 0; i < n; i++) {
        r[i] = fixed[i] ? 0 : b[i] - q[i];
        rr += r[i] * r[i];
        if (!fixed[i]) bb += b[i] * b[i] + q[i] * q[i];
    }
    pc(r, z);
    double rz = 0;
    for (u32 i = 0; i < n; i++) {
        if (fixed[i]) z[i] = 0;
        p[i] = z[i];
        rz += r[i] * z[i];
    }
    double stop = tolerance * tolerance * max(bb, 1e-300);
    for (u32 it = 0; it < max_iterations && rr > stop; it++) {
        mv(p, q);
        double pq = 0;
        for (u32 i = 0; i < n; i++) {
            if (fixed[i]) q[i] = 0;
            pq += p[i] * q[i];
        }
        if (!(pq > 0) || !finite(pq)) break;
        double alpha = rz / pq;
        rr = 0;
        for (u32 i = 0; i < n; i++) {
            x[i] += alpha * p[i];
            r[i] -= alpha * q[i];
            rr += r[i] * r[i];
        }
        pc(r, z);
        double next = 0;
        for (u32 i = 0; i < n; i++) {
            if (fixed[i]) z[i] = 0;
            next += r[i] * z[i];
        }
        if (!finite(next) || rz == 0) break;
        double beta = next / rz;
        rz = next;
        for (u32 i = 0; i < n; i++) p[i] = z[i] + beta * p[i];
    }
}

// The Jacobi preconditioner.
struct Jacobi {
    const double* diag;
    u32 n;
    void operator()(const double* r, double* z) const {
        for (u32 i = 0; i < n; i++) z[i] = diag[i] > 0 ? r[i] / diag[i] : r[i];
    }
};

u32 iteration_cap(u32 n) {
    return clamp<u32>(200 + 4 * static_cast<u32>(sqrt(static_cast<double>(n)) * 10), 200, 6000);
}

struct Island {
    Shape& s;
    u32 first;  // first output vertex
    u32 nv;
    Buf<Tri> tris;
    Sparse lap;
    Buf<u32> border_from, border_to;  // border half-edges, local vertices
    Buf<u32> loop;                    // the longest border loop
    Scratch scratch;
    Buf<u32> order;       // nested-dissection order of the vertices
    SymMatrix stiffness;  // the cotangent Laplacian, for ARAP
    Reduced arap_system;
    bool arap_direct = false;
    bool arap_tried = false;

    explicit Island(Shape& shape) : s(shape) {}

    V3 point(u32 v) const { return s.pos[s.vertex_point[first + v]]; }

    bool build(u32 island) {
        first = s.island_vertex_start[island];
        nv = s.island_vertex_start[island + 1] - first;
        u32 t0 = s.island_tri_start[island], t1 = s.island_tri_start[island + 1];
        if (!tris.resize(t1 - t0)) return false;
        for (u32 at = t0; at < t1; at++) {
            u32 t = s.island_tris[at];
            Tri& d = tris[at - t0];
            d.global = t;
            for (u32 k = 0; k < 3; k++) d.v[k] = s.corner[3 * t + k] - first;
            Frame f = face_frame(s.p(t, 0), s.p(t, 1), s.p(t, 2));
            d.area = f.area;
            d.real = f.real && d.v[0] != d.v[1] && d.v[1] != d.v[2] && d.v[0] != d.v[2];
            for (u32 k = 0; k < 6; k++) d.q[k] = 0;
            for (u32 k = 0; k < 3; k++) d.cot[k] = 0;
            if (!d.real) continue;
            d.q[2] = f.l;
            d.q[4] = f.a;
            d.q[5] = f.b;
            double twice = 2 * f.area;
            double largest = 0;
            for (u32 k = 0; k < 3; k++) {
                double ax = d.q[2 * ((k + 1) % 3)] - d.q[2 * k], ay = d.q[2 * ((k + 1) % 3) + 1] - d.q[2 * k + 1];
                double bx = d.q[2 * ((k + 2) % 3)] - d.q[2 * k], by = d.q[2 * ((k + 2) % 3) + 1] - d.q[2 * k + 1];
                d.cot[k] = (ax * bx + ay * by) / twice;
                largest = max(largest, fabs(d.cot[k]));
            }
            // scaling all three keeps the sliver's stiffness semi-definite, clamping one would not
            if (largest > 1e4)
                for (u32 k = 0; k < 3; k++) d.cot[k] *= 1e4 / largest;
        }
        return build_laplacian() && find_border() && scratch.init(2 * nv) &&
               nested_dissection(nv, lap.start.p, lap.col.p, order);
    }

    // The Laplacian (cotangent, or uniform) as a matrix for the direct solver.
    bool scalar_matrix(SymMatrix& m, bool uniform) {
        Buf<u64> keys;
        Buf<double> values;
        if (!keys.reserve(lap.col.n + nv) || !values.reserve(lap.col.n + nv)) return false;
        for (u32 i = 0; i < nv; i++) {
            keys.push((static_cast<u64>(i) << 32) | i);
            values.push(uniform ? lap.uni_diag[i] : lap.diag[i]);
            for (u32 k = lap.start[i]; k < lap.start[i + 1]; k++) {
                keys.push((static_cast<u64>(i) << 32) | lap.col[k]);
                values.push(uniform ? lap.uni_val[k] : lap.val[k]);
            }
        }
        return sym_from_entries(m, nv, keys, values);
    }

    bool build_laplacian() {
        Buf<u64> keys;
        Buf<u32> ids;
        u32 m = 0;
        if (!keys.resize(6 * tris.n) || !ids.resize(6 * tris.n)) return false;
        for (u32 t = 0; t < tris.n; t++)
            for (u32 k = 0; k < 3; k++) {
                u32 a = tris[t].v[(k + 1) % 3], b = tris[t].v[(k + 2) % 3];
                if (a == b) continue;
                keys[m] = (static_cast<u64>(a) << 32) | b;
                ids[m++] = 3 * t + k;
                keys[m] = (static_cast<u64>(b) << 32) | a;
                ids[m++] = 3 * t + k;
            }
        if (!sort_pairs(keys.p, ids.p, m)) return false;
        lap.n = nv;
        if (!lap.start.assign(nv + 1, 0) || !lap.col.resize(m) || !lap.val.resize(m) || !lap.uni_val.resize(m) ||
            !lap.diag.assign(nv, 0.0) || !lap.uni_diag.assign(nv, 0.0))
            return false;
        u32 out = 0;
        for (u32 i = 0; i < m;) {
            u32 j = i;
            double w = 0;
            while (j < m && keys[j] == keys[i]) {
                const Tri& t = tris[ids[j] / 3];
                w += 0.5 * t.cot[ids[j] % 3];
                j++;
            }
            u32 row = static_cast<u32>(keys[i] >> 32);
            lap.col[out] = static_cast<u32>(keys[i]);
            lap.val[out] = -w;
            lap.uni_val[out] = -1;
            lap.diag[row] += w;
            lap.uni_diag[row] += 1;
            lap.start[row + 1]++;
            out++;
            i = j;
        }
        lap.col.n = lap.val.n = lap.uni_val.n = out;
        for (u32 i = 0; i < nv; i++) lap.start[i + 1] += lap.start[i];
        // a faint graph Laplacian keeps vertices held only by flat faces in place
        double mean = 0;
        for (u32 i = 0; i < nv; i++) mean += fabs(lap.diag[i]);
        mean = nv ? mean / nv : 0;
        double eps = mean > 0 && finite(mean) ? 1e-7 * mean : 1.0;
        for (u32 k = 0; k < out; k++) lap.val[k] += eps * lap.uni_val[k];
        for (u32 i = 0; i < nv; i++) lap.diag[i] += eps * lap.uni_diag[i];
        return true;
    }

    bool find_border() {
        border_from.n = border_to.n = 0;
        for (u32 t = 0; t < tris.n; t++)
            for (u32 k = 0; k < 3; k++) {
                u32 a = tris[t].v[k], b = tris[t].v[(k + 1) % 3];
                if (a == b || s.twin[3 * tris[t].global + k] != kNone) continue;
                if (!border_from.push(a) || !border_to.push(b)) return false;
            }
        return longest_loop();
    }

    // Follows the border half-edges from vertex to vertex; the loop of the
    // greatest 3D length is the island's outline.
    bool longest_loop() {
        u32 m = border_from.n;
        loop.n = 0;
        if (!m) return true;
        Buf<u32> out_start, out;
        Buf<u8> used;
        Buf<u32> current;
        if (!out_start.assign(nv + 1, 0) || !out.resize(m) || !used.assign(m, 0)) return false;
        for (u32 e = 0; e < m; e++) out_start[border_from[e] + 1]++;
        for (u32 i = 0; i < nv; i++) out_start[i + 1] += out_start[i];
        {
            Buf<u32> at;
            if (!at.resize(nv)) return false;
            for (u32 i = 0; i < nv; i++) at[i] = out_start[i];
            for (u32 e = 0; e < m; e++) out[at[border_from[e]]++] = e;
        }
        double best = -1;
        for (u32 e0 = 0; e0 < m; e0++) {
            if (used[e0]) continue;
            current.n = 0;
            double length = 0;
            u32 start = border_from[e0];
            u32 e = e0;
            for (;;) {
                used[e] = 1;
                if (!current.push(border_from[e])) return false;
                length += len(sub(point(border_to[e]), point(border_from[e])));
                u32 v = border_to[e];
                if (v == start) break;
                u32 next = kNone;
                for (u32 k = out_start[v]; k < out_start[v + 1]; k++)
                    if (!used[out[k]]) {
                        next = out[k];
                        break;
                    }
                if (next == kNone) break;
                e = next;
            }
            if (length > best) {
                best = length;
                if (!loop.resize(current.n)) return false;
                memcpy(loop.p, current.p, current.n * sizeof(u32));
            }
        }
        return true;
    }

    double signed_area(const double* x, const Tri& t) const {
        const double* u = x;
        const double* v = x + nv;
        u32 a = t.v[0], b = t.v[1], c = t.v[2];
        return 0.5 * ((u[b] - u[a]) * (v[c] - v[a]) - (u[c] - u[a]) * (v[b] - v[a]));
    }

    u32 folds(const double* x) const {
        u32 n = 0;
        for (u32 t = 0; t < tris.n; t++)
            if (tris[t].real && !(signed_area(x, tris[t]) > 0)) n++;
        return n;
    }

    bool all_finite(const double* x) const {
        for (u32 i = 0; i < 2 * nv; i++)
            if (!finite(x[i])) return false;
        return true;
    }

    // Whether two border edges cross, found through a grid of cells about one
    // edge long so only near edges are compared.
    bool outline_crosses(const double* x, bool& crosses) const {
        crosses = false;
        u32 m = border_from.n;
        if (m < 4) return true;
        const double* u = x;
        const double* v = x + nv;
        double lo_x = 1e300, lo_y = 1e300, hi_x = -1e300, hi_y = -1e300;
        for (u32 e = 0; e < m; e++) {
            u32 a = border_from[e];
            if (!finite(u[a]) || !finite(v[a])) {
                crosses = true;
                return true;
            }
            lo_x = min(lo_x, u[a]);
            hi_x = max(hi_x, u[a]);
            lo_y = min(lo_y, v[a]);
            hi_y = max(hi_y, v[a]);
        }
        u32 g = clamp<u32>(static_cast<u32>(sqrt(static_cast<double>(m))) + 1, 1, 512);
        double cw = (hi_x - lo_x) / g, ch = (hi_y - lo_y) / g;
        if (!(cw > 0)) cw = 1;
        if (!(ch > 0)) ch = 1;
        auto cell_x = [&](double px) { return clamp<u32>(static_cast<u32>((px - lo_x) / cw), 0, g - 1); };
        auto cell_y = [&](double py) { return clamp<u32>(static_cast<u32>((py - lo_y) / ch), 0, g - 1); };
        Buf<u32> start, items;
        if (!start.assign(g * g + 1, 0)) return false;
        for (u32 pass = 0; pass < 2; pass++) {
            for (u32 e = 0; e < m; e++) {
                u32 a = border_from[e], b = border_to[e];
                u32 x0 = cell_x(min(u[a], u[b])), x1 = cell_x(max(u[a], u[b]));
                u32 y0 = cell_y(min(v[a], v[b])), y1 = cell_y(max(v[a], v[b]));
                for (u32 cy = y0; cy <= y1; cy++)
                    for (u32 cx = x0; cx <= x1; cx++) {
                        if (pass == 0)
                            start[cy * g + cx + 1]++;
                        else
                            items[start[cy * g + cx]++] = e;
                    }
            }
            if (pass == 0) {
                for (u32 c = 0; c < g * g; c++) start[c + 1] += start[c];
                if (!items.resize(start[g * g])) return false;
            } else {
                for (u32 c = g * g; c > 0; c--) start[c] = start[c - 1];
                start[0] = 0;
            }
        }
        auto orient = [&](u32 a, u32 b, u32 c) {
            return (u[b] - u[a]) * (v[c] - v[a]) - (v[b] - v[a]) * (u[c] - u[a]);
        };
        for (u32 c = 0; c < g * g; c++)
            for (u32 i = start[c]; i < start[c + 1]; i++)
                for (u32 j = i + 1; j < start[c + 1]; j++) {
                    u32 e = items[i], f = items[j];
                    u32 a = border_from[e], b = border_to[e], p = border_from[f], q = border_to[f];
                    if (a == p || a == q || b == p || b == q) continue;
                    double o1 = orient(a, b, p), o2 = orient(a, b, q), o3 = orient(p, q, a), o4 = orient(p, q, b);
                    if (((o1 < 0 && o2 > 0) || (o1 > 0 && o2 < 0)) && ((o3 < 0 && o4 > 0) || (o3 > 0 && o4 < 0))) {
                        crosses = true;
                        return true;
                    }
                }
        return true;
    }

    // Tutte: the outline on a circle of its own length, the rest at the mean of
    // their neighbours.
    bool tutte(double* x) {
        Buf<u8> fixed;
        Buf<double> zero;
        if (!fixed.assign(nv, 0) || !zero.assign(nv, 0.0)) return false;
        for (u32 i = 0; i < 2 * nv; i++) x[i] = 0;
        u32 m = loop.n;
        double total = 0;
        for (u32 i = 0; i < m; i++) total += len(sub(point(loop[(i + 1) % m]), point(loop[i])));
        double radius = total > 0 ? total / kTwoPi : 1;
        double walked = 0;
        for (u32 i = 0; i < m; i++) {
            double a = total > 0 ? kTwoPi * walked / total : kTwoPi * i / m;
            // a quarter turn at a time keeps the circle exact without a sine table
            x[loop[i]] = radius * cosine(a);
            x[nv + loop[i]] = radius * cosine(a - kTwoPi / 4);
            fixed[loop[i]] = 1;
            walked += len(sub(point(loop[(i + 1) % m]), point(loop[i])));
        }
        {
            SymMatrix uniform;
            Reduced system;
            if (scalar_matrix(uniform, true) && system.setup(uniform, fixed.p, order.p, kFactorBudget)) {
                system.solve(uniform, x, zero.p);
                system.solve(uniform, x + nv, zero.p);
                return true;
            }
        }
        count_iterative(Solve::tutte);
        auto mv = [&](const double* in, double* y) { lap.mul_uniform(in, y); };
        u32 cap = iteration_cap(nv);
        conjugate_gradients(mv, Jacobi{lap.uni_diag.p, nv}, nv, x, zero.p, fixed.p, cap, 1e-7, scratch);
        conjugate_gradients(mv, Jacobi{lap.uni_diag.p, nv}, nv, x + nv, zero.p, fixed.p, cap, 1e-7, scratch);
        return true;
    }

    static double cosine(double a) {
        // reduce to [-pi, pi], then a Taylor series good to ~1e-15 there after halving twice
        while (a > kTwoPi / 2) a -= kTwoPi;
        while (a < -kTwoPi / 2) a += kTwoPi;
        double h = a / 4;
        double h2 = h * h;
        double c = 1 - h2 / 2 * (1 - h2 / 12 * (1 - h2 / 30 * (1 - h2 / 56 * (1 - h2 / 90 * (1 - h2 / 132)))));
        c = 2 * c * c - 1;
        return 2 * c * c - 1;
    }

    void pins(u32& p0, u32& p1, double& distance) const {
        p0 = loop[0];
        double far = -1;
        for (u32 i = 0; i < loop.n; i++) {
            double d = len(sub(point(loop[i]), point(loop[0])));
            if (d > far) far = d, p0 = loop[i];
        }
        p1 = p0;
        far = -1;
        for (u32 i = 0; i < loop.n; i++) {
            double d = len(sub(point(loop[i]), point(p0)));
            if (loop[i] != p0 && d > far) far = d, p1 = loop[i];
        }
        if (p1 == p0) p1 = (p0 + 1) % nv;
        distance = len(sub(point(p1), point(p0)));
        if (!(distance > 0)) distance = 1;
    }

    // LSCM from the start `x` (pins moved to (0,0) and (distance,0) first).
    void lscm(double* x, u32 p0, u32 p1, double distance) {
        // the similarity that takes the start's pins to their places
        double zx = x[p1] - x[p0], zy = x[nv + p1] - x[nv + p0];
        double zz = zx * zx + zy * zy;
        double ox = x[p0], oy = x[nv + p0];
        if (zz > 0 && finite(zz)) {
            double ax = distance * zx / zz, ay = -distance * zy / zz;
            for (u32 i = 0; i < nv; i++) {
                double px = x[i] - ox, py = x[nv + i] - oy;
                x[i] = ax * px - ay * py;
                x[nv + i] = ax * py + ay * px;
            }
        }
        x[p0] = 0;
        x[nv + p0] = 0;
        x[p1] = distance;
        x[nv + p1] = 0;
        // both coordinates factored together while that fits; past it, conjugate
        // gradients preconditioned by the (four times smaller) factor of one
        if (lscm_direct(x, p0, p1, kFactorBudget)) return;
        Buf<u8> fixed;
        Buf<double> zero, diag;
        if (!fixed.assign(2 * nv, 0) || !zero.assign(2 * nv, 0.0) || !diag.resize(2 * nv)) return;
        fixed[p0] = fixed[nv + p0] = fixed[p1] = fixed[nv + p1] = 1;
        for (u32 i = 0; i < nv; i++) diag[i] = diag[nv + i] = lap.diag[i];
        auto mv = [&](const double* in, double* y) {
            lap.mul(in, y);
            lap.mul(in + nv, y + nv);
            // minus the signed area, -1/2 C v into the u rows and +1/2 C u into the v
            // rows, summed over the faces with area: a face without area has no
            // Dirichlet energy to bound its area term
            for (u32 t = 0; t < tris.n; t++) {
                if (!tris[t].real) continue;
                for (u32 k = 0; k < 3; k++) {
                    u32 i = tris[t].v[k], j = tris[t].v[(k + 1) % 3];
                    y[i] -= 0.5 * in[nv + j];
                    y[j] += 0.5 * in[nv + i];
                    y[nv + i] += 0.5 * in[j];
                    y[nv + j] -= 0.5 * in[i];
                }
            }
        };
        // The Dirichlet blocks hold nearly all of the system: with them factored,
        // CG only has the area term left to resolve and ends in a few dozen steps.
        SymMatrix stiff;
        Reduced blocks;
        Buf<u8> pinned;
        if (pinned.assign(nv, 0) && (pinned[p0] = pinned[p1] = 1) && scalar_matrix(stiff, false) &&
            blocks.setup(stiff, pinned.p, order.p, kFactorBudget)) {
            count_iterative(Solve::lscm_blocks);
            auto pc = [&](const double* r, double* z) {
                blocks.apply(r, z);
                blocks.apply(r + nv, z + nv);
            };
            conjugate_gradients(mv, pc, 2 * nv, x, zero.p, fixed.p, 500, 1e-10, scratch);
            return;
        }
        count_iterative(Solve::lscm_jacobi);
        conjugate_gradients(mv, Jacobi{diag.p, 2 * nv}, 2 * nv, x, zero.p, fixed.p, iteration_cap(2 * nv), 1e-8,
                            scratch);
    }

    // LSCM by one factorisation of both coordinates together (u and v of a
    // vertex side by side); false when that factor would pass `budget` entries.
    bool lscm_direct(double* x, u32 p0, u32 p1, u64 budget) {
        u32 n2 = 2 * nv;
        Buf<u64> keys;
        Buf<double> values;
        u32 entries = 2 * (lap.col.n + nv) + 12 * tris.n;
        if (!keys.reserve(entries) || !values.reserve(entries)) return false;
        auto put = [&](u32 r, u32 c, double v) {
            keys.push((static_cast<u64>(r) << 32) | c);
            values.push(v);
        };
        for (u32 i = 0; i < nv; i++) {
            put(2 * i, 2 * i, lap.diag[i]);
            put(2 * i + 1, 2 * i + 1, lap.diag[i]);
            for (u32 k = lap.start[i]; k < lap.start[i + 1]; k++) {
                put(2 * i, 2 * lap.col[k], lap.val[k]);
                put(2 * i + 1, 2 * lap.col[k] + 1, lap.val[k]);
            }
        }
        for (u32 t = 0; t < tris.n; t++) {
            if (!tris[t].real) continue;
            for (u32 k = 0; k < 3; k++) {
                u32 i = tris[t].v[k], j = tris[t].v[(k + 1) % 3];
                put(2 * i, 2 * j + 1, -0.5);
                put(2 * j + 1, 2 * i, -0.5);
                put(2 * j, 2 * i + 1, 0.5);
                put(2 * i + 1, 2 * j, 0.5);
            }
        }
        SymMatrix m;
        Buf<u8> fixed;
        Buf<u32> order2;
        Buf<double> y, zero;
        if (!sym_from_entries(m, n2, keys, values) || !fixed.assign(n2, 0) || !order2.resize(n2) || !y.resize(n2) ||
            !zero.assign(n2, 0.0))
            return false;
        for (u32 k = 0; k < nv; k++) order2[2 * k] = 2 * order[k], order2[2 * k + 1] = 2 * order[k] + 1;
        fixed[2 * p0] = fixed[2 * p0 + 1] = fixed[2 * p1] = fixed[2 * p1 + 1] = 1;
        Reduced system;
        if (!system.setup(m, fixed.p, order2.p, budget)) return false;
        for (u32 i = 0; i < nv; i++) y[2 * i] = x[i], y[2 * i + 1] = x[nv + i];
        system.solve(m, y.p, zero.p);
        for (u32 i = 0; i < nv; i++) x[i] = y[2 * i], x[nv + i] = y[2 * i + 1];
        return true;
    }

    // One ARAP step: the rotation nearest each triangle's map, then the layout
    // whose edges best follow the rotated triangles.
    bool arap_step(double* x, u32 pin) {
        Buf<double> b;
        Buf<u8> fixed;
        if (!b.assign(2 * nv, 0.0) || !fixed.assign(nv, 0)) return false;
        fixed[pin] = 1;
        for (u32 t = 0; t < tris.n; t++) {
            const Tri& d = tris[t];
            if (!d.real) continue;
            double s00 = 0, s01 = 0, s10 = 0, s11 = 0;
            for (u32 k = 0; k < 3; k++) {
                u32 ia = (k + 1) % 3, ib = (k + 2) % 3;
                double du = x[d.v[ia]] - x[d.v[ib]], dv = x[nv + d.v[ia]] - x[nv + d.v[ib]];
                double qx = d.q[2 * ia] - d.q[2 * ib], qy = d.q[2 * ia + 1] - d.q[2 * ib + 1];
                s00 += d.cot[k] * du * qx;
                s01 += d.cot[k] * du * qy;
                s10 += d.cot[k] * dv * qx;
                s11 += d.cot[k] * dv * qy;
            }
            double c = s00 + s11, sn = s10 - s01;
            double r = sqrt(c * c + sn * sn);
            if (r > 0 && finite(r))
                c /= r, sn /= r;
            else
                c = 1, sn = 0;
            for (u32 k = 0; k < 3; k++) {
                u32 ia = (k + 1) % 3, ib = (k + 2) % 3;
                double qx = d.q[2 * ia] - d.q[2 * ib], qy = d.q[2 * ia + 1] - d.q[2 * ib + 1];
                double w = 0.5 * d.cot[k];
                double rx = c * qx - sn * qy, ry = sn * qx + c * qy;
                b[d.v[ia]] += w * rx;
                b[d.v[ib]] -= w * rx;
                b[nv + d.v[ia]] += w * ry;
                b[nv + d.v[ib]] -= w * ry;
            }
        }
        // the global step's matrix never changes: factored once for all steps
        if (!arap_tried) {
            arap_tried = true;
            arap_direct =
                scalar_matrix(stiffness, false) && arap_system.setup(stiffness, fixed.p, order.p, kFactorBudget);
        }
        if (arap_direct) {
            arap_system.solve(stiffness, x, b.p);
            arap_system.solve(stiffness, x + nv, b.p + nv);
            return true;
        }
        count_iterative(Solve::arap);
        auto mv = [&](const double* in, double* y) { lap.mul(in, y); };
        u32 cap = clamp<u32>(iteration_cap(nv) / 4, 100, 1500);
        conjugate_gradients(mv, Jacobi{lap.diag.p, nv}, nv, x, b.p, fixed.p, cap, 1e-6, scratch);
        conjugate_gradients(mv, Jacobi{lap.diag.p, nv}, nv, x + nv, b.p + nv, fixed.p, cap, 1e-6, scratch);
        return true;
    }

    // `relax` ARAP steps behind the border guard: a step that makes the outline
    // cross itself or folds more faces is taken in part (halved up to four
    // times); when no part of it is sound, the relaxation ends.
    bool relax_guarded(double* x, u32 pin, u32 relax) {
        Buf<double> before, step;
        if (!before.resize(2 * nv) || !step.resize(2 * nv)) return false;
        u32 folded = folds(x);
        bool crossed = false;
        if (!outline_crosses(x, crossed)) return false;
        for (u32 it = 0; it < relax; it++) {
            memcpy(before.p, x, 2 * nv * sizeof(double));
            if (!arap_step(x, pin)) return false;
            memcpy(step.p, x, 2 * nv * sizeof(double));
            bool taken = false;
            double share = 1;
            for (u32 half = 0; half <= 4 && !taken; half++, share *= 0.5) {
                for (u32 i = 0; i < 2 * nv; i++) x[i] = before[i] + share * (step[i] - before[i]);
                bool crosses = false;
                if (!outline_crosses(x, crosses)) return false;
                u32 now = folds(x);
                if (all_finite(x) && now <= folded && (!crosses || crossed)) {
                    taken = true;
                    folded = now;
                    crossed = crosses;
                }
            }
            if (!taken) {
                memcpy(x, before.p, 2 * nv * sizeof(double));
                break;
            }
        }
        return true;
    }

    // The map of triangle t from its own plane to the layout x (rows u and v,
    // columns the plane's x and y), or false for a face without area.
    bool jacobian(const double* x, const Tri& d, double j[4]) const {
        if (!d.real) return false;
        double du1 = x[d.v[1]] - x[d.v[0]], du2 = x[d.v[2]] - x[d.v[0]];
        double dv1 = x[nv + d.v[1]] - x[nv + d.v[0]], dv2 = x[nv + d.v[2]] - x[nv + d.v[0]];
        // q1 = (l, 0), q2 = (a, b): the gradient of f is ((f1)/l, (f2 - a f1 / l) / b)
        double l = d.q[2], a = d.q[4], b = d.q[5];
        j[0] = du1 / l;
        j[1] = (du2 - a * du1 / l) / b;
        j[2] = dv1 / l;
        j[3] = (dv2 - a * dv1 / l) / b;
        return true;
    }

    // The symmetric Dirichlet energy: infinite once a face folds.
    double dirichlet(const double* x) const {
        double e = 0;
        for (u32 t = 0; t < tris.n; t++) {
            double j[4];
            if (!jacobian(x, tris[t], j)) continue;
            double det = j[0] * j[3] - j[1] * j[2];
            if (!(det > 0)) return 1e300;
            double f = j[0] * j[0] + j[1] * j[1] + j[2] * j[2] + j[3] * j[3];
            e += tris[t].area * (f + f / (det * det));
        }
        return finite(e) ? e : 1e300;
    }

    // The largest share of step `dir` that folds no face (the first root of
    // each face's area along the step).
    double fold_free_share(const double* x, const double* dir) const {
        double most = 1;
        for (u32 t = 0; t < tris.n; t++) {
            const Tri& d = tris[t];
            if (!d.real) continue;
            double e1x = x[d.v[1]] - x[d.v[0]], e1y = x[nv + d.v[1]] - x[nv + d.v[0]];
            double e2x = x[d.v[2]] - x[d.v[0]], e2y = x[nv + d.v[2]] - x[nv + d.v[0]];
            double f1x = dir[d.v[1]] - dir[d.v[0]], f1y = dir[nv + d.v[1]] - dir[nv + d.v[0]];
            double f2x = dir[d.v[2]] - dir[d.v[0]], f2y = dir[nv + d.v[2]] - dir[nv + d.v[0]];
            double c = e1x * e2y - e1y * e2x;
            double b = e1x * f2y - e1y * f2x + f1x * e2y - f1y * e2x;
            double a = f1x * f2y - f1y * f2x;
            double root = 1e300;
            if (fabs(a) < 1e-30 * (fabs(b) + fabs(c))) {
                if (b < 0) root = -c / b;
            } else {
                double disc = b * b - 4 * a * c;
                if (disc >= 0) {
                    double q = sqrt(disc);
                    double r1 = (-b - q) / (2 * a), r2 = (-b + q) / (2 * a);
                    if (r1 > 0) root = r1;
                    if (r2 > 0 && r2 < root) root = r2;
                }
            }
            if (root < most) most = root;
        }
        return most;
    }

    // SLIM: each step weighs every face's rotation target by the local shape of
    // the symmetric Dirichlet energy, solves the weighted least squares for a
    // new layout (u and v together, one factorisation), and moves towards it
    // as far as no face folds, the energy falls and the outline stays clear.
    // Answers false only when memory runs out; a layout with folds is left as it is.
    bool slim(double* x, u32 pin, u32 steps) {
        if (!steps || folds(x) != 0) return true;
        u32 n2 = 2 * nv;
        Buf<u32> order2;
        Buf<u8> fixed;
        Buf<double> target, dir, trial;
        Buf<double> rhs;
        if (!order2.resize(n2) || !fixed.assign(n2, 0) || !target.resize(n2) || !dir.resize(n2) || !trial.resize(n2) ||
            !rhs.resize(n2))
            return false;
        for (u32 k = 0; k < nv; k++) order2[2 * k] = 2 * order[k], order2[2 * k + 1] = 2 * order[k] + 1;
        fixed[2 * pin] = fixed[2 * pin + 1] = 1;
        // The pattern never changes: every pair of coordinates of a face's corners,
        // and the diagonal. Each face's 36 entries are found once.
        SymMatrix m;
        Buf<u32> at;
        {
            Buf<u64> keys;
            Buf<double> values;
            if (!keys.reserve(36 * tris.n + n2) || !values.reserve(36 * tris.n + n2)) return false;
            for (u32 t = 0; t < tris.n; t++)
                for (u32 p = 0; p < 6; p++)
                    for (u32 q = 0; q < 6; q++) {
                        keys.push((static_cast<u64>(2 * tris[t].v[p % 3] + p / 3) << 32) |
                                  (2 * tris[t].v[q % 3] + q / 3));
                        values.push(0);
                    }
            for (u32 i = 0; i < n2; i++) keys.push((static_cast<u64>(i) << 32) | i), values.push(0);
            if (!sym_from_entries(m, n2, keys, values) || !at.resize(36 * tris.n)) return false;
            for (u32 t = 0; t < tris.n; t++)
                for (u32 p = 0; p < 6; p++)
                    for (u32 q = 0; q < 6; q++)
                        at[36 * t + 6 * p + q] =
                            entry_at(m, 2 * tris[t].v[p % 3] + p / 3, 2 * tris[t].v[q % 3] + q / 3);
        }
        Reduced system;
        bool analysed = false;
        bool crossed = false;
        if (!outline_crosses(x, crossed)) return false;
        double energy = dirichlet(x);
        for (u32 step = 0; step < steps; step++) {
            for (u32 k = 0; k < m.start[n2]; k++) m.val[k] = 0;
            for (u32 i = 0; i < n2; i++) rhs[i] = 0;
            double mean = 0;
            for (u32 t = 0; t < tris.n; t++) {
                const Tri& d = tris[t];
                double j[4];
                if (!jacobian(x, d, j)) continue;
                // singular values and the first left singular vector, without angles
                double e = (j[0] + j[3]) / 2, f = (j[0] - j[3]) / 2, g = (j[2] + j[1]) / 2, h = (j[2] - j[1]) / 2;
                double q = sqrt(e * e + h * h), r = sqrt(f * f + g * g);
                double s1 = q + r, s2 = q - r;
                if (!(s2 > 0) || !(q > 0)) continue;
                double w1 = sqrt((s1 + 1) * (s1 * s1 + 1) / (s1 * s1 * s1));
                double w2 = sqrt((s2 + 1) * (s2 * s2 + 1) / (s2 * s2 * s2));
                double a11 = j[0] * j[0] + j[1] * j[1], a12 = j[0] * j[2] + j[1] * j[3],
                       a22 = j[2] * j[2] + j[3] * j[3];
                double l1 = s1 * s1;
                double ux = a12, uy = l1 - a11;
                double vx = l1 - a22, vy = a12;
                if (ux * ux + uy * uy < vx * vx + vy * vy) ux = vx, uy = vy;
                double un = sqrt(ux * ux + uy * uy);
                if (un > 0)
                    ux /= un, uy /= un;
                else
                    ux = 1, uy = 0;
                // W = w2 I + (w1 - w2) u u^T; the rotation nearest J
                double dw = w1 - w2;
                double w[4] = {w2 + dw * ux * ux, dw * ux * uy, dw * ux * uy, w2 + dw * uy * uy};
                double rc = e / q, rs = h / q;
                double rot[4] = {rc, -rs, rs, rc};
                double wr[4] = {w[0] * rot[0] + w[1] * rot[2], w[0] * rot[1] + w[1] * rot[3],
                                w[2] * rot[0] + w[3] * rot[2], w[2] * rot[1] + w[3] * rot[3]};
                // the gradient operator of the face: grad f = (gx . f, gy . f) over its corners
                double l = d.q[2], a = d.q[4], b = d.q[5];
                double gx[3] = {-1 / l, 1 / l, 0};
                double gy[3] = {(a / l - 1) / b, -a / (l * b), 1 / b};
                for (u32 row = 0; row < 2; row++)
                    for (u32 c = 0; c < 2; c++) {
                        const double* gc = c == 0 ? gx : gy;
                        // the face's corners' u come first, then their v: as in its entry table
                        double coef[6];
                        for (u32 k = 0; k < 3; k++) {
                            coef[k] = w[2 * row] * gc[k];
                            coef[3 + k] = w[2 * row + 1] * gc[k];
                        }
                        double goal = wr[2 * row + c];
                        for (u32 p = 0; p < 6; p++) {
                            rhs[2 * d.v[p % 3] + p / 3] += d.area * coef[p] * goal;
                            for (u32 q = 0; q < 6; q++) m.val[at[36 * t + 6 * p + q]] += d.area * coef[p] * coef[q];
                        }
                    }
                mean += d.area * (w1 * w1 + w2 * w2);
            }
            // a faint pull to where each vertex is keeps vertices of flat faces in place
            double eps = 1e-8 * (mean > 0 && finite(mean) ? mean / max<u32>(nv, 1) : 1);
            for (u32 i = 0; i < nv; i++) {
                for (u32 c = 0; c < 2; c++) {
                    u32 dofi = 2 * i + c;
                    m.val[entry_at(m, dofi, dofi)] += eps;
                    rhs[dofi] += eps * x[c * nv + i];
                }
            }
            for (u32 i = 0; i < nv; i++) target[2 * i] = x[i], target[2 * i + 1] = x[nv + i];
            // too large or not definite: the relaxation ends here
            if (!(analysed ? system.refactor(m) : system.setup(m, fixed.p, order2.p, kSlimBudget))) return true;
            analysed = true;
            system.solve(m, target.p, rhs.p);
            for (u32 i = 0; i < nv; i++) dir[i] = target[2 * i] - x[i], dir[nv + i] = target[2 * i + 1] - x[nv + i];
            if (!all_finite(dir.p)) return true;
            double share = min(1.0, 0.8 * fold_free_share(x, dir.p));
            bool taken = false;
            double next = energy;
            for (u32 half = 0; half < 12 && !taken; half++, share *= 0.5) {
                for (u32 i = 0; i < n2; i++) trial[i] = x[i] + share * dir[i];
                next = dirichlet(trial.p);
                if (!(next < energy)) continue;
                bool crosses = false;
                if (!outline_crosses(trial.p, crosses)) return false;
                if (crosses && !crossed) continue;
                taken = true;
                crossed = crosses;
            }
            if (!taken) break;
            memcpy(x, trial.p, n2 * sizeof(double));
            bool small = energy - next < 1e-4 * energy;
            energy = next;
            if (small) break;
        }
        return true;
    }

    // No border at all (a piece of faces without area): its points seen along
    // the island's mean normal.
    void project(double* x) const {
        V3 n = {0, 0, 0};
        for (u32 t = 0; t < tris.n; t++) {
            const Tri& d = tris[t];
            V3 c = cross(sub(point(d.v[1]), point(d.v[0])), sub(point(d.v[2]), point(d.v[0])));
            n = {n.x + c.x, n.y + c.y, n.z + c.z};
        }
        if (!(len(n) > 0)) n = {0, 0, 1};
        V3 helper = fabs(n.x) < fabs(n.y) ? V3{1, 0, 0} : V3{0, 1, 0};
        V3 a = cross(n, helper), b = cross(n, a);
        double la = len(a), lb = len(b);
        for (u32 i = 0; i < nv; i++) {
            V3 p = sub(point(i), point(0));
            x[i] = la > 0 ? dot(p, a) / la : 0;
            x[nv + i] = lb > 0 ? dot(p, b) / lb : 0;
        }
    }

    bool flatten(u32 relax) {
        Buf<double> x;
        if (!x.assign(2 * nv, 0.0)) return false;
        if (nv == 2) {
            x[1] = len(sub(point(1), point(0)));
        } else if (nv > 2 && loop.n < 2) {
            project(x.p);
        } else if (nv > 2) {
            Buf<double> start;
            if (!start.resize(2 * nv) || !tutte(start.p)) return false;
            memcpy(x.p, start.p, 2 * nv * sizeof(double));
            u32 p0, p1;
            double distance;
            pins(p0, p1, distance);
            lscm(x.p, p0, p1, distance);
            // LSCM unless it folds clearly more than Tutte: a few folded slivers
            // cost less than Tutte's squeezing of everything near the outline
            u32 tutte_folds = folds(start.p);
            if (!all_finite(x.p) || folds(x.p) > tutte_folds + tris.n / 1000)
                memcpy(x.p, start.p, 2 * nv * sizeof(double));
            // SLIM factors both coordinates together at every step: half as many
            // steps as ARAP's (at most 5) finish what ARAP leaves
            if (!relax_guarded(x.p, p0, relax) || !slim(x.p, p0, min<u32>((relax + 1) / 2, 5))) return false;
        }
        for (u32 i = 0; i < nv; i++) {
            double u = x[i], v = x[nv + i];
            s.uv[2 * (first + i)] = finite(u) ? u : 0;
            s.uv[2 * (first + i) + 1] = finite(v) ? v : 0;
        }
        return true;
    }
};

}  // namespace

bool flatten_island(Shape& s, u32 island, u32 relax) {
    Island is(s);
    if (!is.build(island)) return false;
    return is.flatten(relax);
}

}  // namespace uv
