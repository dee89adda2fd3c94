// Islands: triangles join across an edge only when exactly two of them share
// it with opposite windings, it is no seam, and both lie in the same square.
// Everything else (seams, borders, non-manifold fans, flipped neighbours)
// cuts, so every island is an oriented surface. Only a disc lies flat, so a
// closed island, a tube or anything with handles is cut further.
#include "engine.hpp"

namespace uv {
namespace {

struct UnionFind {
    Buf<u32> up;
    bool init(u32 n) {
        if (!up.resize(n)) return false;
        for (u32 i = 0; i < n; i++) up[i] = i;
        return true;
    }
    u32 find(u32 a) {
        while (up[a] != a) {
            up[a] = up[up[a]];
            a = up[a];
        }
        return a;
    }
    void join(u32 a, u32 b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        if (a < b)
            up[b] = a;
        else
            up[a] = b;
    }
};

inline u32 from_of(const Shape& s, u32 he) { return s.tri[he]; }
inline u32 to_of(const Shape& s, u32 he) { return s.tri[he - he % 3 + (he % 3 + 1) % 3]; }

bool pair_edges(Shape& s, const u32* seams, u32 seam_count) {
    u32 hes = 3 * s.triangles;
    if (!s.twin.assign(hes, kNone)) return false;
    Buf<u64> seam_keys;
    Buf<u32> dummy;
    if (!seam_keys.resize(seam_count) || !dummy.resize(seam_count)) return false;
    u32 seams_kept = 0;
    for (u32 i = 0; i < seam_count; i++) {
        u32 a = seams[2 * i], b = seams[2 * i + 1];
        if (a == b) continue;
        seam_keys[seams_kept++] = (static_cast<u64>(min(a, b)) << 32) | max(a, b);
    }
    if (!sort_pairs(seam_keys.p, dummy.p, seams_kept)) return false;
    auto is_seam = [&](u64 key) {
        u32 lo = 0, hi = seams_kept;
        while (lo < hi) {
            u32 mid = (lo + hi) / 2;
            if (seam_keys[mid] < key)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo < seams_kept && seam_keys[lo] == key;
    };

    Buf<u64> keys;
    Buf<u32> ids;
    if (!keys.resize(hes) || !ids.resize(hes)) return false;
    u32 n = 0;
    for (u32 he = 0; he < hes; he++) {
        u32 a = from_of(s, he), b = to_of(s, he);
        if (a == b) continue;
        keys[n] = (static_cast<u64>(min(a, b)) << 32) | max(a, b);
        ids[n++] = he;
    }
    if (!sort_pairs(keys.p, ids.p, n)) return false;
    for (u32 i = 0; i < n;) {
        u32 j = i + 1;
        while (j < n && keys[j] == keys[i]) j++;
        if (j - i == 2) {
            u32 h1 = ids[i], h2 = ids[i + 1];
            bool opposite = from_of(s, h1) == to_of(s, h2);
            bool same_square = s.group[h1 / 3] == s.group[h2 / 3];
            if (opposite && same_square && h1 / 3 != h2 / 3 && !is_seam(keys[i])) {
                s.twin[h1] = h2;
                s.twin[h2] = h1;
            }
        }
        i = j;
    }
    return true;
}

// Numbers the connected pieces in the order of their first triangle.
bool components(Shape& s) {
    UnionFind uf;
    if (!uf.init(s.triangles)) return false;
    for (u32 he = 0; he < 3 * s.triangles; he++)
        if (s.twin[he] != kNone) uf.join(he / 3, s.twin[he] / 3);
    if (!s.tri_island.resize(s.triangles)) return false;
    Buf<u32> id;
    if (!id.assign(s.triangles, kNone)) return false;
    u32 islands = 0;
    for (u32 t = 0; t < s.triangles; t++) {
        u32 r = uf.find(t);
        if (id[r] == kNone) id[r] = islands++;
        s.tri_island[t] = id[r];
    }
    s.islands = islands;
    return true;
}

// Corners that meet in one vertex across the current joins, and where a
// triangle names one point twice.
bool join_corners(const Shape& s, UnionFind& uf) {
    if (!uf.init(3 * s.triangles)) return false;
    for (u32 he = 0; he < 3 * s.triangles; he++) {
        u32 o = s.twin[he];
        if (o == kNone || o < he) continue;
        u32 t = he / 3, k = he % 3, u = o / 3, j = o % 3;
        uf.join(3 * t + k, 3 * u + (j + 1) % 3);
        uf.join(3 * t + (k + 1) % 3, 3 * u + j);
    }
    for (u32 t = 0; t < s.triangles; t++)
        for (u32 k = 0; k < 3; k++)
            for (u32 j = k + 1; j < 3; j++)
                if (s.tri[3 * t + k] == s.tri[3 * t + j]) uf.join(3 * t + k, 3 * t + j);
    return true;
}

// Islands that are no disc: V - E + F is 1 for a disc only (a closed surface
// has 2, a tube or a torus 0), and only a disc lies flat without a cut. With
// `holes_ok`, a piece of genus 0 with several border loops (a plate with
// holes) passes too: it lies flat as it is. `closed` tells whether one of
// them has no border at all.
bool non_discs(Shape& s, UnionFind& uf, Buf<u8>& bad, bool& any, bool& closed, bool holes_ok) {
    Buf<i32> euler;
    Buf<u32> faces, loops;
    UnionFind border;
    Buf<u8> counted;
    if (!euler.assign(s.islands, 0) || !faces.assign(s.islands, 0) || !loops.assign(s.islands, 0) ||
        !bad.resize(s.islands) || !join_corners(s, uf) || !border.init(3 * s.triangles) ||
        !counted.assign(3 * s.triangles, 0))
        return false;
    auto next = [&](u32 c) { return c - c % 3 + (c % 3 + 1) % 3; };
    for (u32 c = 0; c < 3 * s.triangles; c++) {
        u32 i = s.tri_island[c / 3];
        if (uf.find(c) == c) euler[i] += 2;         // a vertex
        if (c % 3 == 0) euler[i] += 2, faces[i]++;  // a face
        if (s.tri[c] == s.tri[next(c)]) continue;
        euler[i] -= s.twin[c] == kNone ? 2 : 1;  // an edge: a border one whole, a joined one half
        if (s.twin[c] == kNone) border.join(uf.find(c), uf.find(next(c)));
    }
    // border loops: the groups of border vertices that border edges link
    for (u32 c = 0; c < 3 * s.triangles; c++) {
        if (s.twin[c] != kNone || s.tri[c] == s.tri[next(c)]) continue;
        u32 r = border.find(uf.find(c));
        if (!counted[r]) counted[r] = 1, loops[s.tri_island[c / 3]]++;
    }
    any = closed = false;
    for (u32 i = 0; i < s.islands; i++) {
        // euler holds 2 (V - E + F) = 2 (2 - 2 genus - loops)
        bool handles = 4 - 2 * static_cast<i32>(loops[i]) - euler[i] > 0;
        bad[i] = faces[i] >= 2 && euler[i] != 2 && (!holes_ok || loops[i] == 0 || handles);
        if (bad[i]) any = true;
        if (bad[i] && !loops[i]) closed = true;
    }
    return true;
}

void cut(Shape& s, u32 he) {
    u32 t = s.twin[he];
    if (t == kNone) return;
    s.twin[he] = kNone;
    s.twin[t] = kNone;
}

// A bumpy surface gives the six directions many small patches: each chart
// under 2% of its island's area joins the neighbouring chart it shares the
// most edges with (a few rounds, so small neighbours gather too). Then the
// edges between charts are cut; a chart that joining left no disc is grown
// into discs afterwards.
bool merge_small_charts(Shape& s, const Buf<u8>& bad, const Buf<u8>& label) {
    UnionFind chart;
    if (!chart.init(s.triangles)) return false;
    for (u32 he = 0; he < 3 * s.triangles; he++) {
        u32 o = s.twin[he];
        if (o != kNone && bad[s.tri_island[he / 3]] && label[he / 3] == label[o / 3]) chart.join(he / 3, o / 3);
    }
    Buf<double> area, island_area;
    Buf<u64> keys;
    Buf<u32> ids;
    if (!area.resize(s.triangles) || !island_area.assign(s.islands, 0.0)) return false;
    for (u32 t = 0; t < s.triangles; t++) {
        double a = face_frame(s.p(t, 0), s.p(t, 1), s.p(t, 2)).area;
        if (bad[s.tri_island[t]]) island_area[s.tri_island[t]] += a;
    }
    for (u32 round = 0; round < 4; round++) {
        for (u32 t = 0; t < s.triangles; t++) area[t] = 0;
        for (u32 t = 0; t < s.triangles; t++)
            if (bad[s.tri_island[t]]) area[chart.find(t)] += face_frame(s.p(t, 0), s.p(t, 1), s.p(t, 2)).area;
        // (small chart, neighbouring chart) once for every edge between them
        keys.n = ids.n = 0;
        for (u32 he = 0; he < 3 * s.triangles; he++) {
            u32 o = s.twin[he];
            if (o == kNone || !bad[s.tri_island[he / 3]]) continue;
            u32 a = chart.find(he / 3), b = chart.find(o / 3);
            if (a == b || !(area[a] < 0.02 * island_area[s.tri_island[he / 3]])) continue;
            if (!keys.push((static_cast<u64>(a) << 32) | b) || !ids.push(0)) return false;
        }
        if (!keys.n) break;
        if (!sort_pairs(keys.p, ids.p, keys.n)) return false;
        // each small chart joins its most shared neighbour, decided before any join
        Buf<u64> joins;
        for (u32 i = 0; i < keys.n;) {
            u32 small = static_cast<u32>(keys[i] >> 32);
            u32 best = kNone, best_count = 0;
            while (i < keys.n && static_cast<u32>(keys[i] >> 32) == small) {
                u32 j = i;
                while (j < keys.n && keys[j] == keys[i]) j++;
                if (j - i > best_count) best_count = j - i, best = static_cast<u32>(keys[i]);
                i = j;
            }
            if (!joins.push((static_cast<u64>(small) << 32) | best)) return false;
        }
        for (u32 k = 0; k < joins.n; k++) chart.join(static_cast<u32>(joins[k] >> 32), static_cast<u32>(joins[k]));
    }
    for (u32 he = 0; he < 3 * s.triangles; he++) {
        u32 o = s.twin[he];
        if (o != kNone && bad[s.tri_island[he / 3]] && chart.find(he / 3) != chart.find(o / 3)) cut(s, he);
    }
    return true;
}

// Charts by the axis direction each face looks along; lone faces take their
// neighbours' direction so the charts' borders stay clean.
bool cut_by_direction(Shape& s, const Buf<u8>& bad, Buf<u8>& label) {
    for (u32 t = 0; t < s.triangles; t++) {
        V3 n = cross(sub(s.p(t, 1), s.p(t, 0)), sub(s.p(t, 2), s.p(t, 0)));
        double c[3] = {n.x, n.y, n.z};
        u32 axis = 0;
        for (u32 a = 1; a < 3; a++)
            if (fabs(c[a]) > fabs(c[axis])) axis = a;
        label[t] = c[axis] == 0 ? 6 : static_cast<u8>(2 * axis + (c[axis] < 0 ? 1 : 0));
    }
    for (u32 pass = 0; pass < 2; pass++) {
        for (u32 t = 0; t < s.triangles; t++) {
            if (!bad[s.tri_island[t]]) continue;
            u8 around[3];
            u32 count = 0;
            bool alone = true;
            for (u32 k = 0; k < 3; k++) {
                u32 o = s.twin[3 * t + k];
                if (o == kNone) continue;
                around[count++] = label[o / 3];
                if (label[o / 3] == label[t]) alone = false;
            }
            if (!alone || count < 2) continue;
            for (u32 a = 0; a < count; a++)
                for (u32 b = a + 1; b < count; b++)
                    if (around[a] == around[b]) label[t] = around[a];
        }
    }
    return merge_small_charts(s, bad, label);
}

// Grows discs over the faces of the islands that are still no disc: a face
// joins a disc across one edge only when its third corner is not in the disc
// yet (else the disc would close around a hole), or across two edges (filling
// a notch); never across three. The edges between discs are cut.
bool cut_into_discs(Shape& s, UnionFind& uf, const Buf<u8>& bad) {
    Buf<u32> region, vertex_region, queue;
    if (!region.assign(s.triangles, kNone) || !vertex_region.assign(3 * s.triangles, kNone) ||
        !queue.resize(s.triangles))
        return false;
    u32 regions = 0;
    for (u32 seed = 0; seed < s.triangles; seed++) {
        if (!bad[s.tri_island[seed]] || region[seed] != kNone) continue;
        u32 id = regions++;
        u32 head = 0, tail = 0;
        queue[tail++] = seed;
        region[seed] = id;
        for (u32 k = 0; k < 3; k++) vertex_region[uf.find(3 * seed + k)] = id;
        while (head < tail) {
            u32 a = queue[head++];
            for (u32 k = 0; k < 3; k++) {
                u32 o = s.twin[3 * a + k];
                if (o == kNone) continue;
                u32 b = o / 3;
                if (region[b] != kNone) continue;
                u32 shared = 0;
                for (u32 j = 0; j < 3; j++) {
                    u32 n = s.twin[3 * b + j];
                    if (n != kNone && region[n / 3] == id) shared++;
                }
                u32 opposite = uf.find(3 * b + (o % 3 + 2) % 3);
                if (shared == 3 || (shared == 1 && vertex_region[opposite] == id)) continue;
                region[b] = id;
                for (u32 j = 0; j < 3; j++) vertex_region[uf.find(3 * b + j)] = id;
                queue[tail++] = b;
            }
        }
    }
    for (u32 he = 0; he < 3 * s.triangles; he++) {
        u32 o = s.twin[he];
        if (o != kNone && bad[s.tri_island[he / 3]] && region[he / 3] != region[o / 3]) cut(s, he);
    }
    return true;
}

// Every island ends a disc, or a plate with holes: those that are not are
// split by face direction (clean charts for closed and tube-like shapes; a
// flat plate stays whole), and what is still closed or has handles after that
// is grown into discs.
bool open_non_discs(Shape& s) {
    Buf<u8> bad;
    bool any = false, closed = false;
    UnionFind uf;
    if (!non_discs(s, uf, bad, any, s.closed, false)) return false;
    if (!any) return true;
    {
        Buf<u8> label;
        if (!label.resize(s.triangles) || !cut_by_direction(s, bad, label)) return false;
    }
    if (!components(s) || !non_discs(s, uf, bad, any, closed, true)) return false;
    if (!any) return true;
    return cut_into_discs(s, uf, bad) && components(s);
}

}  // namespace

bool build_islands(Shape& s, const u32* seams, u32 seam_count) {
    if (!pair_edges(s, seams, seam_count) || !components(s) || !open_non_discs(s)) return false;

    // triangles by island, in their order
    if (!s.island_tri_start.assign(s.islands + 1, 0) || !s.island_tris.resize(s.triangles)) return false;
    for (u32 t = 0; t < s.triangles; t++) s.island_tri_start[s.tri_island[t] + 1]++;
    for (u32 i = 0; i < s.islands; i++) s.island_tri_start[i + 1] += s.island_tri_start[i];
    {
        Buf<u32> at;
        if (!at.resize(s.islands)) return false;
        for (u32 i = 0; i < s.islands; i++) at[i] = s.island_tri_start[i];
        for (u32 t = 0; t < s.triangles; t++) s.island_tris[at[s.tri_island[t]]++] = t;
    }

    // corners meet in one output vertex across every joined edge
    UnionFind uf;
    if (!join_corners(s, uf)) return false;

    Buf<u32> id;
    if (!id.assign(3 * s.triangles, kNone) || !s.corner.resize(3 * s.triangles) ||
        !s.island_vertex_start.resize(s.islands + 1) || !s.vertex_point.reserve(s.points))
        return false;
    s.vertex_point.n = 0;
    for (u32 i = 0; i < s.islands; i++) {
        s.island_vertex_start[i] = s.vertex_point.n;
        for (u32 at = s.island_tri_start[i]; at < s.island_tri_start[i + 1]; at++) {
            u32 t = s.island_tris[at];
            for (u32 k = 0; k < 3; k++) {
                u32 r = uf.find(3 * t + k);
                if (id[r] == kNone) {
                    id[r] = s.vertex_point.n;
                    if (!s.vertex_point.push(s.tri[3 * t + k])) return false;
                }
                s.corner[3 * t + k] = id[r];
            }
        }
    }
    s.island_vertex_start[s.islands] = s.vertex_point.n;
    return s.uv.assign(2 * s.vertex_point.n, 0.0);
}

}  // namespace uv
