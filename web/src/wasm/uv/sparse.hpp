// Sparse symmetric systems solved directly: LDL^T factorisation (up-looking,
// with the elimination tree) in a nested-dissection order of the mesh graph,
// so a planar island of n vertices fills O(n log n) entries instead of O(n^2).
#pragma once
#include "base.hpp"

namespace uv {

// A symmetric matrix with both triangles stored, rows in column order, the
// diagonal included.
struct SymMatrix {
    u32 n = 0;
    Buf<u32> start, col;
    Buf<double> val;
};

// Sums the entries (row << 32 | column, value) into `m`; `keys` and `values`
// are reordered. False when memory runs out.
bool sym_from_entries(SymMatrix& m, u32 n, Buf<u64>& keys, Buf<double>& values);

// Where entry (row, column) is stored in m.val, or kNone.
u32 entry_at(const SymMatrix& m, u32 row, u32 column);

// Nested-dissection order of a graph given by rows of neighbours: `order[k]`
// is the vertex eliminated k-th. Separators are middle BFS levels.
bool nested_dissection(u32 n, const u32* start, const u32* col, Buf<u32>& order);

struct Ldl {
    u32 n = 0;
    Buf<u32> perm, inv, parent, lp, li, lnz;
    Buf<double> lx, d;

    // The pattern's fill under `order` (new -> old); false when memory runs out
    // or the factor would be larger than `max_entries`.
    bool analyze(const SymMatrix& a, const u32* order, u64 max_entries);
    // False when the matrix is not positive definite (numerically) or memory runs out.
    bool factor(const SymMatrix& a);
    // x = A^-1 b in place; `work` holds n doubles.
    void solve(double* x, double* work) const;
};

// A system over some unknowns of a larger one, the others held at their
// values: A_ff x_f = b_f - A_fp x_p, factored once and solved for many b.
struct Reduced {
    u32 all = 0;
    Buf<u32> free_index;  // per unknown: its index among the free ones, or kNone
    Buf<u32> free_of;     // the unknown of each free index
    SymMatrix m;
    Buf<u32> source;  // the entry of the full matrix each entry of m is
    Ldl f;
    Buf<double> work, rhs;

    // `order` ranks all unknowns; false when the direct way cannot be taken
    // (too large, not definite, out of memory): the caller iterates instead.
    bool setup(const SymMatrix& a, const u8* fixed, const u32* order, u64 max_entries);
    // Factors `a` again: the same pattern as at setup, new values.
    bool refactor(const SymMatrix& a);
    // Solves for the free entries of x given b over all unknowns.
    void solve(const SymMatrix& a, double* x, const double* b);
    // z = A_ff^-1 r on the free entries, 0 on the others (a preconditioner).
    void apply(const double* r, double* z);
};

}  // namespace uv
