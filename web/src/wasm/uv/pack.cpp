// Packing: every island is scaled to its 3D area times its weight, turned so
// the shape's up direction points up the square (+v), or, when it faces up or
// down, turned to its smallest bounding box; then the islands of each square
// are laid on shelves, tallest first, with the margin between them and at the
// square's edges, and the square is scaled to 0..1.
#include "engine.hpp"

namespace uv {
namespace {

// A triangle's map from its own plane to the layout, and the up direction in
// that plane: `up_uv` is where the layout sends the up direction.
struct TriMap {
    double j[4];  // column-major 2x2: the layout's change along the triangle's x and y axes
    double area;  // 3D
    double up_uv[2];
    bool real;
};

TriMap tri_map(const Shape& s, u32 t, V3 up) {
    TriMap m = {};
    Frame fr = face_frame(s.p(t, 0), s.p(t, 1), s.p(t, 2));
    m.area = fr.area;
    m.real = fr.real;
    if (!m.real) return m;
    double l1 = fr.l, qx = fr.a, qy = fr.b;
    const double* uv = s.uv.p;
    u32 a = s.corner[3 * t], b = s.corner[3 * t + 1], c = s.corner[3 * t + 2];
    double f1x = uv[2 * b] - uv[2 * a], f1y = uv[2 * b + 1] - uv[2 * a + 1];
    double f2x = uv[2 * c] - uv[2 * a], f2y = uv[2 * c + 1] - uv[2 * a + 1];
    m.j[0] = f1x / l1;
    m.j[1] = f1y / l1;
    m.j[2] = (f2x - f1x * qx / l1) / qy;
    m.j[3] = (f2y - f1y * qx / l1) / qy;
    double ux = dot(up, fr.x), uy = dot(up, fr.y);
    m.up_uv[0] = m.j[0] * ux + m.j[2] * uy;
    m.up_uv[1] = m.j[1] * ux + m.j[3] * uy;
    return m;
}

double uv_area(const Shape& s, u32 t) {
    const double* uv = s.uv.p;
    u32 a = s.corner[3 * t], b = s.corner[3 * t + 1], c = s.corner[3 * t + 2];
    return 0.5 * ((uv[2 * b] - uv[2 * a]) * (uv[2 * c + 1] - uv[2 * a + 1]) -
                  (uv[2 * c] - uv[2 * a]) * (uv[2 * b + 1] - uv[2 * a + 1]));
}

// Sort key that orders doubles as numbers.
u64 order_key(double d) {
    u64 b;
    memcpy(&b, &d, sizeof b);
    return (b >> 63) ? ~b : b | (1ull << 63);
}

void rotate(Shape& s, u32 v0, u32 v1, double c, double sn) {
    for (u32 v = v0; v < v1; v++) {
        double x = s.uv[2 * v], y = s.uv[2 * v + 1];
        s.uv[2 * v] = c * x - sn * y;
        s.uv[2 * v + 1] = sn * x + c * y;
    }
}

// The turn (cos, sin) that gives the island's outline its smallest box: one
// hull edge lies along the u axis in the best box.
bool smallest_box_turn(const Shape& s, u32 v0, u32 v1, double& best_c, double& best_s) {
    best_c = 1;
    best_s = 0;
    u32 n = v1 - v0;
    if (n < 3) return true;
    Buf<u64> keys;
    Buf<u32> ids;
    Buf<u32> hull;
    if (!keys.resize(n) || !ids.resize(n) || !hull.resize(2 * n + 1)) return false;
    for (u32 i = 0; i < n; i++) keys[i] = order_key(s.uv[2 * (v0 + i) + 1]), ids[i] = v0 + i;
    if (!sort_pairs(keys.p, ids.p, n)) return false;
    for (u32 i = 0; i < n; i++) keys[i] = order_key(s.uv[2 * ids[i]]);
    if (!sort_pairs(keys.p, ids.p, n)) return false;
    auto x = [&](u32 v) { return s.uv[2 * v]; };
    auto y = [&](u32 v) { return s.uv[2 * v + 1]; };
    auto turn = [&](u32 o, u32 a, u32 b) { return (x(a) - x(o)) * (y(b) - y(o)) - (y(a) - y(o)) * (x(b) - x(o)); };
    u32 k = 0;
    for (u32 i = 0; i < n; i++) {
        while (k >= 2 && turn(hull[k - 2], hull[k - 1], ids[i]) <= 0) k--;
        hull[k++] = ids[i];
    }
    for (u32 i = n - 1, lower = k + 1; i-- > 0;) {
        while (k >= lower && turn(hull[k - 2], hull[k - 1], ids[i]) <= 0) k--;
        hull[k++] = ids[i];
    }
    u32 h = k > 1 ? k - 1 : k;
    if (h < 3) return true;
    // at most 256 edge directions are tried, each against every hull point
    u32 step = h > 256 ? h / 256 : 1;
    double best = 1e300;
    for (u32 e = 0; e < h; e += step) {
        double dx = x(hull[e + 1]) - x(hull[e]), dy = y(hull[e + 1]) - y(hull[e]);
        double l = sqrt(dx * dx + dy * dy);
        if (!(l > 0)) continue;
        double c = dx / l, sn = -dy / l;  // turns the edge onto +u
        double lo_x = 1e300, hi_x = -1e300, lo_y = 1e300, hi_y = -1e300;
        for (u32 i = 0; i < h; i++) {
            double px = c * x(hull[i]) - sn * y(hull[i]), py = sn * x(hull[i]) + c * y(hull[i]);
            lo_x = min(lo_x, px), hi_x = max(hi_x, px), lo_y = min(lo_y, py), hi_y = max(hi_y, py);
        }
        double area = (hi_x - lo_x) * (hi_y - lo_y);
        if (area < best * (1 - 1e-9)) best = area, best_c = c, best_s = sn;
    }
    return true;
}

struct Item {
    double w, h;  // box
    double x, y;  // place in the square
};

// Shelves `width` wide, `pad` apart and from the edges; answers the square's side.
double shelve(Item* items, const u32* order, u32 n, double width, double pad) {
    double x = pad, y = pad, shelf = 0, used = 0;
    for (u32 k = 0; k < n; k++) {
        Item& it = items[order[k]];
        if (x > pad && x + it.w + pad > width) {
            y += shelf + pad;
            x = pad;
            shelf = 0;
        }
        it.x = x;
        it.y = y;
        x += it.w + pad;
        used = max(used, x);
        shelf = max(shelf, it.h);
    }
    return max(used, y + shelf + pad);
}

// Packs one square's islands; answers the side of the square in layout units.
bool pack_square(Item* items, u32* order, u32 n, double margin, double& side) {
    side = 1;
    if (!n) return true;
    Buf<u64> keys;
    if (!keys.resize(n)) return false;
    for (u32 k = 0; k < n; k++) keys[k] = ~order_key(items[order[k]].h);
    if (!sort_pairs(keys.p, order, n)) return false;
    double area = 0, widest = 0;
    for (u32 k = 0; k < n; k++) area += items[order[k]].w * items[order[k]].h, widest = max(widest, items[order[k]].w);
    if (!(area > 0) && !(widest > 0)) {
        // only points: lay them out as if each were a unit box
        for (u32 k = 0; k < n; k++) items[order[k]].w = items[order[k]].h = 1;
        return pack_square(items, order, n, margin, side);
    }
    double pad = margin * sqrt(max(area, widest * widest));
    side = 0;
    for (u32 round = 0; round < 24; round++) {
        double best = 1e300, best_width = 0;
        double root = sqrt(area + n * pad * pad + 2 * pad * sqrt(area * n));
        for (u32 f = 0; f <= 12; f++) {
            double width = max(widest + 2 * pad, (0.7 + 0.075 * f) * root + pad);
            double got = shelve(items, order, n, width, pad);
            if (got < best) best = got, best_width = width;
        }
        side = shelve(items, order, n, best_width, pad);
        if (margin <= 0 || pad >= margin * side * 0.999) break;
        pad = margin * side;
    }
    return true;
}

}  // namespace

bool pack_islands(Shape& s, double margin, V3 up, Measures& m) {
    if (!finite(margin) || margin < 0) margin = 0;
    margin = min(margin, 0.2);
    double ul = len(up);
    up = ul > 0 && finite(ul) ? V3{up.x / ul, up.y / ul, up.z / ul} : V3{0, 1, 0};

    u32 islands = s.islands;
    Buf<Item> items;
    Buf<double> area3;
    if (!items.resize(islands) || !area3.assign(islands, 0.0)) return false;

    for (u32 i = 0; i < islands; i++) {
        u32 t0 = s.island_tri_start[i], t1 = s.island_tri_start[i + 1];
        u32 v0 = s.island_vertex_start[i], v1 = s.island_vertex_start[i + 1];
        double a3 = 0, auv = 0, weighted = 0;
        for (u32 at = t0; at < t1; at++) {
            u32 t = s.island_tris[at];
            TriMap tm = tri_map(s, t, up);
            double a = tm.real ? tm.area : 0;
            a3 += a;
            if (tm.real) auv += fabs(uv_area(s, t));
            weighted += a * s.weight[t];
        }
        if (!(a3 > 0)) {
            // no area to texture: a point in the square's corner, taking no room
            for (u32 v = v0; v < v1; v++) s.uv[2 * v] = s.uv[2 * v + 1] = 0;
            items[i] = Item{0, 0, 0, 0};
            area3[i] = 0;
            continue;
        }
        double weight = weighted / a3;
        double scale = 1;
        if (auv > 0 && finite(auv)) scale = sqrt(a3 * weight / auv);
        for (u32 v = v0; v < v1; v++) s.uv[2 * v] *= scale, s.uv[2 * v + 1] *= scale;

        // upright when the faces see the up direction clearly, else the smallest box
        double gx = 0, gy = 0, reach = 0;
        for (u32 at = t0; at < t1; at++) {
            TriMap tm = tri_map(s, s.island_tris[at], up);
            if (!tm.real) continue;
            gx += tm.area * tm.up_uv[0];
            gy += tm.area * tm.up_uv[1];
            double det = tm.j[0] * tm.j[3] - tm.j[1] * tm.j[2];
            reach += tm.area * sqrt(fabs(det));
        }
        double g = sqrt(gx * gx + gy * gy);
        if (g > 0.25 * reach && g > 0) {
            rotate(s, v0, v1, gy / g, gx / g);  // takes (gx, gy) onto +v
        } else {
            double c, sn;
            if (!smallest_box_turn(s, v0, v1, c, sn)) return false;
            rotate(s, v0, v1, c, sn);
        }

        double lo_x = 1e300, lo_y = 1e300, hi_x = -1e300, hi_y = -1e300;
        for (u32 v = v0; v < v1; v++) {
            lo_x = min(lo_x, s.uv[2 * v]), hi_x = max(hi_x, s.uv[2 * v]);
            lo_y = min(lo_y, s.uv[2 * v + 1]), hi_y = max(hi_y, s.uv[2 * v + 1]);
        }
        if (v1 == v0) lo_x = lo_y = hi_x = hi_y = 0;
        for (u32 v = v0; v < v1; v++) s.uv[2 * v] -= lo_x, s.uv[2 * v + 1] -= lo_y;
        items[i].w = hi_x - lo_x;
        items[i].h = hi_y - lo_y;
        area3[i] = a3;
    }

    // squares in the order their first island comes
    Buf<u32> square_of, order, square_start;
    Buf<u32> labels;
    if (!square_of.resize(islands) || !order.resize(islands)) return false;
    u32 squares = 0;
    for (u32 i = 0; i < islands; i++) {
        u32 label = s.group[s.island_tris[s.island_tri_start[i]]];
        u32 found = kNone;
        // islands of one square usually come together: look back at the last label first
        if (labels.n && labels[labels.n - 1] == label) found = labels.n - 1;
        for (u32 k = 0; found == kNone && k < labels.n; k++)
            if (labels[k] == label) found = k;
        if (found == kNone) {
            if (labels.n >= 4096)
                found = labels.n - 1;  // more squares than any texture set has: share the last
            else if (!labels.push(label))
                return false;
            else
                found = labels.n - 1;
        }
        square_of[i] = found;
    }
    squares = labels.n;
    if (!square_start.assign(squares + 1, 0)) return false;
    for (u32 i = 0; i < islands; i++)
        if (area3[i] > 0) square_start[square_of[i] + 1]++;
    for (u32 q = 0; q < squares; q++) square_start[q + 1] += square_start[q];
    {
        Buf<u32> at;
        if (!at.resize(squares)) return false;
        for (u32 q = 0; q < squares; q++) at[q] = square_start[q];
        for (u32 i = 0; i < islands; i++)
            if (area3[i] > 0) order[at[square_of[i]]++] = i;
    }
    for (u32 q = 0; q < squares; q++) {
        u32 a = square_start[q], n = square_start[q + 1] - a;
        double side = 1;
        if (!pack_square(items.p, order.p + a, n, margin, side)) return false;
        if (!(side > 0) || !finite(side)) side = 1;
        for (u32 k = 0; k < n; k++) {
            u32 i = order[a + k];
            for (u32 v = s.island_vertex_start[i]; v < s.island_vertex_start[i + 1]; v++) {
                s.uv[2 * v] = clamp((s.uv[2 * v] + items[i].x) / side, 0.0, 1.0);
                s.uv[2 * v + 1] = clamp((s.uv[2 * v + 1] + items[i].y) / side, 0.0, 1.0);
            }
        }
    }

    // measures of the final layout
    double covered = 0, sum_area = 0, sum_stretch = 0, up_v = 0, up_reach = 0;
    for (u32 i = 0; i < islands; i++) {
        double a_uv = 0;
        double a_real = 0;
        for (u32 at = s.island_tri_start[i]; at < s.island_tri_start[i + 1]; at++) {
            double a = fabs(uv_area(s, s.island_tris[at]));
            a_uv += a;
            if (tri_map(s, s.island_tris[at], up).real) a_real += a;
        }
        covered += a_uv;
        double ratio = area3[i] > 0 ? sqrt(a_real / area3[i]) : 0;
        for (u32 at = s.island_tri_start[i]; at < s.island_tri_start[i + 1]; at++) {
            TriMap tm = tri_map(s, s.island_tris[at], up);
            if (!tm.real) continue;
            up_v += tm.area * tm.up_uv[1];
            up_reach += tm.area * sqrt(tm.up_uv[0] * tm.up_uv[0] + tm.up_uv[1] * tm.up_uv[1]);
            if (!(ratio > 0)) continue;
            // the singular values of the map from the layout back to the surface,
            // with the island's scale divided out: 1 where nothing is stretched
            double det = (tm.j[0] * tm.j[3] - tm.j[1] * tm.j[2]) / (ratio * ratio);
            double frob =
                (tm.j[0] * tm.j[0] + tm.j[1] * tm.j[1] + tm.j[2] * tm.j[2] + tm.j[3] * tm.j[3]) / (ratio * ratio);
            if (!(det > 1e-12)) continue;  // folded or collapsed: no finite stretch
            double f = frob / (2 * det * det);
            if (!finite(f)) continue;
            sum_stretch += tm.area * f;
            sum_area += tm.area;
        }
    }
    m.coverage = squares ? min(1.0, covered / squares) : 0;
    m.stretch = sum_area > 0 ? sqrt(sum_stretch / sum_area) : 1;
    if (!finite(m.stretch)) m.stretch = 1;
    m.upside_down = up_reach > 0 && up_v < -0.05 * up_reach;
    return true;
}

}  // namespace uv
