// Generated grid problems and a Matrix Market reader for the benchmark.
#include "problems.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace bench {
namespace {

using Triplet = std::tuple<std::int64_t, std::int64_t, double>;  // (column, row, value)

// Lower-triangle CSC from triplets with row >= column; duplicates are summed.
SymmetricMatrix fromTriplets(std::int64_t n, std::vector<Triplet> t) {
    // Sorting by column, then row, puts duplicates side by side and leaves the rows ascending
    // within each column, which the merge below and the struct's row order both rely on.
    std::sort(t.begin(), t.end());
    SymmetricMatrix A;
    A.n = n;
    A.colStart.assign(static_cast<std::size_t>(n + 1), 0);
    for (std::size_t i = 0; i < t.size(); ++i) {
        const auto [c, r, v] = t[i];
        if (!A.row.empty() && i > 0 && std::get<0>(t[i - 1]) == c && std::get<1>(t[i - 1]) == r) {
            A.value.back() += v;
            continue;
        }
        A.row.push_back(r);
        A.value.push_back(v);
        // Counts go one slot up, so the running sum below turns them into starts: two entries in
        // column 0 and one in column 1 give {0, 2, 1}, then {0, 2, 3}.
        ++A.colStart[static_cast<std::size_t>(c + 1)];
    }
    for (std::int64_t j = 0; j < n; ++j) A.colStart[j + 1] += A.colStart[j];
    return A;
}

// Grid Laplacian on a box of the given sides: `diagonal` on the diagonal (or the
// node degree when negative), −1 between grid neighbours.
SymmetricMatrix gridLaplacian(std::int64_t nx, std::int64_t ny, std::int64_t nz, double diagonal) {
    const std::int64_t n = nx * ny * nz;
    std::vector<Triplet> t;
    // A node adds at most four triplets: its diagonal and its three forward neighbours.
    t.reserve(static_cast<std::size_t>(4 * n));
    for (std::int64_t z = 0; z < nz; ++z)
        for (std::int64_t y = 0; y < ny; ++y)
            for (std::int64_t x = 0; x < nx; ++x) {
                // x runs fastest, so every forward neighbour has a larger index and its edge lands
                // in the lower triangle. With nx = ny = 3, node (1, 1, 0) is 4 and its neighbours
                // are 5 and 7.
                const std::int64_t i = x + nx * (y + ny * z);
                const bool right = x + 1 < nx, up = y + 1 < ny, back = z + 1 < nz;
                if (right) t.emplace_back(i, i + 1, -1.0);
                if (up) t.emplace_back(i, i + nx, -1.0);
                if (back) t.emplace_back(i, i + nx * ny, -1.0);
                double d = diagonal;
                if (diagonal < 0) {
                    // Counts the neighbours on both sides, so each full row sums to zero: 2 at the
                    // corner of a 2D grid, 4 inside. Such a matrix is singular until something is
                    // added to its diagonal.
                    d = (x > 0) + (x + 1 < nx) + (y > 0) + (y + 1 < ny) + (z > 0) + (z + 1 < nz);
                }
                t.emplace_back(i, i, d);
            }
    return fromTriplets(n, std::move(t));
}

// Both triangles of a lower-stored symmetric matrix, as column lists.
std::vector<std::vector<std::pair<std::int64_t, double>>> fullColumns(const SymmetricMatrix& A) {
    std::vector<std::vector<std::pair<std::int64_t, double>>> cols(static_cast<std::size_t>(A.n));
    for (std::int64_t j = 0; j < A.n; ++j)
        for (std::int64_t p = A.colStart[j]; p < A.colStart[j + 1]; ++p) {
            cols[j].emplace_back(A.row[p], A.value[p]);
            // The diagonal is listed once only; mirroring it as well would count it twice in a
            // product.
            if (A.row[p] != j) cols[A.row[p]].emplace_back(j, A.value[p]);
        }
    return cols;
}

}  // namespace

SymmetricMatrix laplacian2d(std::int64_t side) { return gridLaplacian(side, side, 1, 4.0); }

SymmetricMatrix laplacian3d(std::int64_t side) { return gridLaplacian(side, side, side, 6.0); }

SymmetricMatrix spdePrecision2d(std::int64_t side, double kappaSquared) {
    SymmetricMatrix K = gridLaplacian(side, side, 1, -1.0);
    // Each column starts with its diagonal, because rows are sorted, none lies above the diagonal
    // and the grid emits one diagonal per node.
    for (std::int64_t j = 0; j < K.n; ++j) K.value[K.colStart[j]] += kappaSquared;
    // A = K·K (K symmetric): column j of A is Σₖ K(:, k)·K(k, j), lower part kept.
    const auto cols = fullColumns(K);
    std::vector<Triplet> t;
    // Dense accumulator for one column at a time. Only the touched rows are reset, so a column
    // costs its stencil and not n.
    std::vector<double> acc(static_cast<std::size_t>(K.n), 0.0);
    std::vector<std::int64_t> touched;
    for (std::int64_t j = 0; j < K.n; ++j) {
        for (const auto& [k, kkj] : cols[j])
            for (const auto& [i, kik] : cols[k]) {
                if (i < j) continue;
                // Zero doubles as the mark for a row not yet seen. If a partial sum cancels to
                // zero, the row is listed twice; the second listing then emits 0.0, which
                // fromTriplets adds harmlessly.
                if (acc[i] == 0.0) touched.push_back(i);
                acc[i] += kik * kkj;
            }
        for (std::int64_t i : touched) {
            t.emplace_back(j, i, acc[i]);
            acc[i] = 0.0;
        }
        touched.clear();
    }
    return fromTriplets(K.n, std::move(t));
}

SymmetricMatrix readMatrixMarket(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::string line;
    std::getline(in, line);
    std::string banner, object, format, field, symmetry;
    std::istringstream(line) >> banner >> object >> format >> field >> symmetry;
    if (banner != "%%MatrixMarket" || format != "coordinate" || symmetry != "symmetric")
        throw std::runtime_error(path + ": expected a symmetric coordinate Matrix Market file");
    const bool pattern = field == "pattern";
    // Leaves the first line that is not a comment in `line` for the size parse. An empty line also
    // stops the loop; the sizes then stay 0 and the check below throws.
    while (std::getline(in, line) && !line.empty() && line[0] == '%') {
    }
    std::int64_t rows = 0, cols = 0, entries = 0;
    std::istringstream(line) >> rows >> cols >> entries;
    if (rows != cols || rows <= 0) throw std::runtime_error(path + ": not square");
    std::vector<Triplet> t;
    std::vector<double> degree(static_cast<std::size_t>(rows), 0.0);
    for (std::int64_t e = 0; e < entries; ++e) {
        std::int64_t r = 0, c = 0;
        double v = 1.0;
        in >> r >> c;
        if (!pattern) in >> v;
        if (!in) throw std::runtime_error(path + ": truncated");
        --r, --c;
        // Entries from either triangle are accepted: "2 5" becomes 0-based (1, 4) and is stored as
        // column 1, row 4.
        if (r < c) std::swap(r, c);
        if (pattern) {
            if (r == c) continue;
            v = -1.0;
            // A repeated edge adds to both degrees again while its −1 values are summed, so the
            // row sums stay balanced.
            degree[r] += 1.0, degree[c] += 1.0;
        }
        t.emplace_back(c, r, v);
    }
    // Degree plus one makes every row strictly diagonally dominant, hence positive definite; a
    // node without edges gets 1.
    if (pattern)
        for (std::int64_t i = 0; i < rows; ++i) t.emplace_back(i, i, degree[i] + 1.0);
    return fromTriplets(rows, std::move(t));
}

}  // namespace bench
