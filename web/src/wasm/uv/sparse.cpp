/*
 * Builds symmetric sparse matrices in compressed row form and solves systems with them by a direct
 * LDL^T factorization. Entries are sorted and merged into rows, nested dissection turns the matrix
 * graph into an elimination order, Ldl::analyze sizes the factor for that order, factor fills it
 * and solve substitutes through it; the calls must come in that sequence. Reduced wraps this for
 * systems where some unknowns are held fixed, factoring just the free rows and columns. Its solve
 * and apply share scratch vectors, so one object cannot run both at once.
 */
#include "sparse.hpp"

namespace uv {

// A key holds the row in its high 32 bits and the column in its low 32, so one sort groups rows
// and orders columns. Equal keys merge: (0,1) given as 2 and as 3 becomes one entry of 5. The keys
// are left sorted while the values stay put, so the two arrays no longer match afterwards.
bool sym_from_entries(SymMatrix& m, u32 n, Buf<u64>& keys, Buf<double>& values) {
    u32 count = keys.n;
    Buf<u32> ids;
    if (!ids.resize(count)) return false;
    for (u32 i = 0; i < count; i++) ids[i] = i;
    if (!sort_pairs(keys.p, ids.p, count)) return false;
    m.n = n;
    if (!m.start.assign(n + 1, 0) || !m.col.resize(count) || !m.val.resize(count)) return false;
    u32 out = 0;
    for (u32 i = 0; i < count;) {
        double sum = 0;
        u32 j = i;
        while (j < count && keys[j] == keys[i]) sum += values[ids[j++]];
        m.col[out] = static_cast<u32>(keys[i]);
        m.val[out] = sum;
        // Counts go one slot late so that the running sum below turns them into row starts.
        m.start[static_cast<u32>(keys[i] >> 32) + 1]++;
        out++;
        i = j;
    }
    m.col.n = m.val.n = out;
    for (u32 r = 0; r < n; r++) m.start[r + 1] += m.start[r];
    return true;
}

// Binary search, which relies on the columns ascending within a row; answers kNone when the entry
// is not stored.
u32 entry_at(const SymMatrix& m, u32 row, u32 column) {
    u32 lo = m.start[row], hi = m.start[row + 1];
    while (lo < hi) {
        u32 mid = (lo + hi) / 2;
        if (m.col[mid] < column)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < m.start[row + 1] && m.col[lo] == column ? lo : kNone;
}

namespace {

constexpr u32 kLeaf = 48;

struct Dissection {
    u32 n;
    const u32* start;
    const u32* col;
    Buf<u32> label, level, queue, verts, scratch;

    // BFS over the vertices labelled `want`, relabelling them `mark`; answers
    // the count reached, the last vertex reached (a far one) and its level.
    u32 bfs(u32 from, u32 want, u32 mark, u32& far, u32& depth) {
        // A vertex is relabelled as it enters the queue, so it enters once and n slots suffice.
        // This needs `want` and `mark` to differ.
        u32 head = 0, tail = 0;
        queue[tail++] = from;
        level[from] = 0;
        label[from] = mark;
        far = from;
        depth = 0;
        while (head < tail) {
            u32 v = queue[head++];
            far = v;
            depth = level[v];
            for (u32 k = start[v]; k < start[v + 1]; k++) {
                u32 w = col[k];
                if (label[w] != want) continue;
                label[w] = mark;
                level[w] = level[v] + 1;
                queue[tail++] = w;
            }
        }
        return tail;
    }

    bool push(Buf<u64>& stack, u32 a, u32 b) { return stack.push((static_cast<u64>(a) << 32) | b); }

    bool run(Buf<u32>& order) {
        if (!label.assign(n, 0) || !level.resize(n) || !queue.resize(n) || !verts.resize(n) || !scratch.resize(n))
            return false;
        for (u32 i = 0; i < n; i++) verts[i] = i;
        // a stack of ranges of `verts`; each is split in place into [A | B | S],
        // so the array ends as the elimination order
        Buf<u64> stack;
        Buf<u32> per_level;
        if (!push(stack, 0, n)) return false;
        u32 labels = 1;
        while (stack.n) {
            u64 range = stack[--stack.n];
            u32 a = static_cast<u32>(range >> 32), b = static_cast<u32>(range);
            u32 size = b - a;
            if (size <= kLeaf) continue;
            u32 id = labels;
            // Three fresh labels per range: unvisited, reached by the first search, reached by the
            // second. Vertices outside the range never carry them, so a search cannot leak out.
            labels += 3;
            for (u32 i = a; i < b; i++) label[verts[i]] = id;
            u32 far, depth;
            if (bfs(verts[a], id, id + 1, far, depth) < size) {
                // pieces with nothing between them need no separator
                u32 lo = a, hi = b;
                // Reached vertices fill from the front, the others from the back. Both parts are
                // nonempty, so the ranges keep shrinking.
                for (u32 i = a; i < b; i++) {
                    u32 v = verts[i];
                    if (label[v] == id + 1)
                        scratch[lo++] = v;
                    else
                        scratch[--hi] = v;
                }
                for (u32 i = a; i < b; i++) verts[i] = scratch[i];
                if (!push(stack, a, lo) || !push(stack, lo, b)) return false;
                continue;
            }
            // levels from a far vertex are the graph's cross sections
            bfs(far, id + 1, id + 2, far, depth);
            if (depth < 2) continue;  // everything is near everything: a leaf
            if (!per_level.assign(depth + 1, 0)) return false;
            for (u32 i = a; i < b; i++) per_level[level[verts[i]]]++;
            // the thinnest level that leaves at least a third on each side
            u32 cut = 0, before = 0, thinnest = kNone;
            // `below` counts the vertices in levels under l. With size 100, a level of 5 with 40
            // below leaves 55 above and qualifies, since 3 * 40 and 3 * 55 both reach 100.
            for (u32 l = 1, below = per_level[0]; l < depth; below += per_level[l], l++) {
                u32 above = size - below - per_level[l];
                if (below * 3 < size || above * 3 < size) continue;
                if (per_level[l] < thinnest) thinnest = per_level[l], cut = l;
            }
            // No level is balanced, so take the one where the running count reaches half. Sizes
            // {1, 90, 5, 4} give cut 1. The cut stays within 1..depth-1, which keeps both sides
            // nonempty.
            if (thinnest == kNone) {
                cut = 1, before = per_level[0];
                while (cut < depth - 1 && before + per_level[cut] < size / 2) before += per_level[cut++];
            }
            u32 na = 0, nb = 0;
            for (u32 i = a; i < b; i++) {
                u32 l = level[verts[i]];
                if (l < cut)
                    na++;
                else if (l > cut)
                    nb++;
            }
            // Edges join only equal or neighbouring levels, so A and B touch only through S.
            // Placing S last lets A and B be eliminated without creating fill between them; S is
            // not pushed again and keeps its place.
            u32 pa = a, pb = a + na, ps = a + na + nb;
            for (u32 i = a; i < b; i++) {
                u32 v = verts[i];
                u32 l = level[v];
                if (l < cut)
                    scratch[pa++] = v;
                else if (l > cut)
                    scratch[pb++] = v;
                else
                    scratch[ps++] = v;
            }
            for (u32 i = a; i < b; i++) verts[i] = scratch[i];
            if (!push(stack, a, a + na) || !push(stack, a + na, a + na + nb)) return false;
        }
        if (!order.resize(n)) return false;
        memcpy(order.p, verts.p, n * sizeof(u32));
        return true;
    }
};

}  // namespace

// The graph must list each edge from both ends. On success order[k] is the vertex to eliminate
// k-th.
bool nested_dissection(u32 n, const u32* start, const u32* col, Buf<u32>& order) {
    Dissection d;
    d.n = n;
    d.start = start;
    d.col = col;
    return d.run(order);
}

// Finds the elimination tree and the size of each factor column without using values. `a` must
// store both triangles, because entries whose permuted column is not before the row are skipped.
bool Ldl::analyze(const SymMatrix& a, const u32* order, u64 max_entries) {
    n = a.n;
    if (!perm.resize(n) || !inv.resize(n) || !parent.resize(n) || !lp.resize(n + 1) || !lnz.resize(n)) return false;
    Buf<u32> flag;
    if (!flag.resize(n)) return false;
    for (u32 k = 0; k < n; k++) perm[k] = order[k], inv[order[k]] = k;
    for (u32 k = 0; k < n; k++) {
        parent[k] = kNone;
        flag[k] = k;
        lnz[k] = 0;
        u32 kk = perm[k];
        for (u32 p = a.start[kk]; p < a.start[kk + 1]; p++) {
            u32 i = inv[a.col[p]];
            if (i >= k) continue;
            // Each step up the tree is a nonzero of row k in column i. The flag stops the walk
            // where an earlier one already passed, so nothing is counted twice.
            for (; flag[i] != k; i = parent[i]) {
                if (parent[i] == kNone) parent[i] = k;
                lnz[i]++;
                flag[i] = k;
            }
        }
    }
    u64 total = 0;
    lp[0] = 0;
    for (u32 k = 0; k < n; k++) {
        total += lnz[k];
        // Checked in 64 bits before narrowing, so an oversized factor fails here, before its
        // arrays are allocated.
        if (total > max_entries || total > 0x3fffffffu) return false;
        lp[k + 1] = static_cast<u32>(total);
    }
    return li.resize(static_cast<u32>(total)) && lx.resize(static_cast<u32>(total)) && d.resize(n);
}

// Computes L one row at a time by a sparse triangular solve. lnz is reset and refilled, so it can
// run again for new values on the analyzed pattern.
bool Ldl::factor(const SymMatrix& a) {
    Buf<double> y;
    Buf<u32> pattern, flag;
    if (!y.assign(n, 0.0) || !pattern.resize(n) || !flag.resize(n)) return false;
    double largest = 0;
    for (u32 k = 0; k < n; k++) {
        u32 top = n;
        flag[k] = k;
        lnz[k] = 0;
        u32 kk = perm[k];
        for (u32 p = a.start[kk]; p < a.start[kk + 1]; p++) {
            u32 i = inv[a.col[p]];
            if (i > k) continue;
            y[i] += a.val[p];
            u32 length = 0;
            // The path is gathered at the front of `pattern`, then moved before the earlier paths
            // at its end, so columns are processed before their tree ancestors. The diagonal is
            // already flagged and takes no slot.
            for (; flag[i] != k; i = parent[i]) {
                pattern[length++] = i;
                flag[i] = k;
            }
            while (length > 0) pattern[--top] = pattern[--length];
        }
        d[k] = y[k];
        y[k] = 0;
        for (; top < n; top++) {
            u32 i = pattern[top];
            double yi = y[i];
            y[i] = 0;
            // lnz[i] is the fill so far, so the loop sees rows before k and row k is appended
            // after them.
            u32 end = lp[i] + lnz[i];
            for (u32 p = lp[i]; p < end; p++) y[li[p]] -= lx[p] * yi;
            double l = yi / d[i];
            d[k] -= l * yi;
            li[end] = k;
            lx[end] = l;
            lnz[i]++;
        }
        largest = max(largest, fabs(d[k]));
        // a pivot this small next to the others means a singular (or indefinite) system
        if (!(d[k] > 1e-13 * largest) || !finite(d[k])) return false;
    }
    return true;
}

// Overwrites the right-hand side in x with the solution; `work` needs n entries and must not
// overlap x.
void Ldl::solve(double* x, double* work) const {
    for (u32 k = 0; k < n; k++) work[k] = x[perm[k]];
    for (u32 j = 0; j < n; j++)
        for (u32 p = lp[j]; p < lp[j + 1]; p++) work[li[p]] -= lx[p] * work[j];
    for (u32 j = 0; j < n; j++) work[j] /= d[j];
    // Runs backwards because work[j] needs the finished values of later rows.
    for (u32 j = n; j-- > 0;)
        for (u32 p = lp[j]; p < lp[j + 1]; p++) work[j] -= lx[p] * work[li[p]];
    for (u32 k = 0; k < n; k++) x[perm[k]] = work[k];
}

bool Reduced::setup(const SymMatrix& a, const u8* fixed, const u32* order, u64 max_entries) {
    all = a.n;
    if (!free_index.resize(all)) return false;
    u32 nf = 0;
    // Fixed flags {0, 1, 0} give free_index {0, kNone, 1} and free_of {0, 2}.
    for (u32 i = 0; i < all; i++) free_index[i] = fixed[i] ? kNone : nf++;
    if (!free_of.resize(nf) || !work.resize(nf) || !rhs.resize(nf)) return false;
    for (u32 i = 0; i < all; i++)
        if (!fixed[i]) free_of[free_index[i]] = i;
    m.n = nf;
    if (!m.start.assign(nf + 1, 0) || !m.col.resize(a.start[all]) || !m.val.resize(a.start[all]) ||
        !source.resize(a.start[all]))
        return false;
    u32 out = 0;
    for (u32 f = 0; f < nf; f++) {
        u32 r = free_of[f];
        for (u32 p = a.start[r]; p < a.start[r + 1]; p++) {
            u32 c = free_index[a.col[p]];
            if (c == kNone) continue;
            m.col[out] = c;
            // Remembers where the value came from, so refactor can copy new values without
            // rebuilding the pattern.
            source[out] = p;
            m.val[out++] = a.val[p];
        }
        m.start[f + 1] = out;
    }
    Buf<u32> reduced_order;
    if (!reduced_order.resize(nf)) return false;
    u32 k = 0;
    // Drops fixed unknowns but keeps the relative order of the rest.
    for (u32 i = 0; i < all; i++)
        if (!fixed[order[i]]) reduced_order[k++] = free_index[order[i]];
    return f.analyze(m, reduced_order.p, max_entries) && f.factor(m);
}

// `a` must have the same pattern as in setup, since entries are fetched by position.
bool Reduced::refactor(const SymMatrix& a) {
    for (u32 k = 0; k < m.start[m.n]; k++) m.val[k] = a.val[source[k]];
    return f.factor(m);
}

// x supplies the fixed values and receives the free ones. Known terms move to the right: b = 1
// with coefficient -2 on a fixed 3 gives 7.
void Reduced::solve(const SymMatrix& a, double* x, const double* b) {
    u32 nf = m.n;
    for (u32 f = 0; f < nf; f++) {
        u32 r = free_of[f];
        double s = b[r];
        for (u32 p = a.start[r]; p < a.start[r + 1]; p++)
            if (free_index[a.col[p]] == kNone) s -= a.val[p] * x[a.col[p]];
        rhs[f] = s;
    }
    f.solve(rhs.p, work.p);
    // A free unknown whose result is not finite keeps its previous value.
    for (u32 f = 0; f < nf; f++)
        if (finite(rhs[f])) x[free_of[f]] = rhs[f];
}

// Solves with the fixed unknowns taken as zero. z is cleared before r is read, so the two must not
// overlap.
void Reduced::apply(const double* r, double* z) {
    for (u32 i = 0; i < all; i++) z[i] = 0;
    for (u32 f = 0; f < m.n; f++) rhs[f] = r[free_of[f]];
    this->f.solve(rhs.p, work.p);
    for (u32 f = 0; f < m.n; f++) z[free_of[f]] = rhs[f];
}

}  // namespace uv
