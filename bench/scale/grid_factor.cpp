// Grid problems for the scale run: Laplacian, nested dissection, CHOLMOD factor.
#include "grid_factor.h"

#include <array>
#include <chrono>
#include <stdexcept>

namespace scale {
namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Half-open box [lo, hi) of grid coordinates.
struct Box {
    std::array<std::int64_t, 3> lo, hi;
    std::int64_t extent(int d) const { return hi[d] - lo[d]; }
    std::int64_t volume() const { return extent(0) * extent(1) * extent(2); }
};

// Uses the same numbering as column j in gridLaplacian, x fastest; the two must agree, or the
// permutation would name other nodes than the matrix does.
void appendBox(const Grid& grid, const Box& box, std::vector<SuiteSparse_long>& order) {
    for (std::int64_t z = box.lo[2]; z < box.hi[2]; ++z)
        for (std::int64_t y = box.lo[1]; y < box.hi[1]; ++y)
            for (std::int64_t x = box.lo[0]; x < box.hi[0]; ++x)
                order.push_back(x + grid.kx * (y + grid.ky * z));
}

// Boxes are taken from a stack; a box's separator is appended after both halves,
// so it waits on the stack beneath them.
void dissect(const Grid& grid, Box whole, std::vector<SuiteSparse_long>& order) {
    struct Pending {
        Box box;
        bool separator;  // append the box as it is
    };
    std::vector<Pending> stack{{whole, false}};
    while (!stack.empty()) {
        // Taken as a copy, because `box` refers to it after the pop and through the pushes below,
        // which may reuse or reallocate the stack's storage.
        const Pending top = stack.back();
        stack.pop_back();
        const Box& box = top.box;
        // A split needs an extent of at least 3 and so never yields an empty half; this catches a
        // grid with a zero side.
        if (box.volume() == 0) continue;
        int d = 0;
        for (int e = 1; e < 3; ++e)
            if (box.extent(e) > box.extent(d)) d = e;
        // Separator planes are not dissected further, and a box at most two nodes long on every
        // side is appended whole.
        if (top.separator || box.extent(d) < 3) {
            appendBox(grid, box, order);
            continue;
        }
        // An extent of 5 from 0 gives mid = 2: low [0, 2), plane [2, 3), high [3, 5). The stencil
        // reaches one node, so a plane one node thick leaves no edge between the halves.
        const std::int64_t mid = box.lo[d] + box.extent(d) / 2;
        Box low = box, plane = box, high = box;
        low.hi[d] = mid;
        plane.lo[d] = mid;
        plane.hi[d] = mid + 1;
        high.lo[d] = mid + 1;
        // Pushed in reverse of the wanted order: low and all its parts are finished before high
        // starts, and the plane comes last. A line of five nodes is ordered 0, 1, 3, 4, 2.
        stack.push_back({plane, true});
        stack.push_back({high, false});
        stack.push_back({low, false});
    }
}

}  // namespace

std::string Grid::name() const {
    std::string s = std::to_string(kx) + "x" + std::to_string(ky);
    if (kz > 1) s += "x" + std::to_string(kz);
    return s;
}

Cholmod::Cholmod() { cholmod_l_start(&common_); }
// Matrices and factors made with this session are freed through its common block, so callers must
// free them before it ends.
Cholmod::~Cholmod() { cholmod_l_finish(&common_); }

// CHOLMOD's errors are negative and its warnings positive, so warnings pass here. A matrix that is
// not positive definite is such a warning, which is why factorGrid tests for it separately.
void Cholmod::check(const char* what) const {
    if (common_.status < CHOLMOD_OK)
        throw std::runtime_error(std::string("CHOLMOD failed in ") + what + " (status " +
                                 std::to_string(common_.status) + ")");
}

cholmod_sparse* gridLaplacian(const Grid& grid, Cholmod& cm) {
    const std::int64_t n = grid.nodes();
    const int dims = grid.kz > 1 ? 3 : 2;
    // Upper bound of one diagonal and one forward neighbour per dimension. Boundary nodes use
    // fewer: a 3 × 3 grid fills 21 of 27 places.
    const std::size_t maxEntries = static_cast<std::size_t>(n) * static_cast<std::size_t>(dims + 1);
    cholmod_sparse* A = cholmod_l_allocate_sparse(static_cast<std::size_t>(n),
                                                  static_cast<std::size_t>(n), maxEntries, 1, 1,
                                                  -1, CHOLMOD_REAL, cm.get());
    cm.check("allocate_sparse");
    auto* p = static_cast<SuiteSparse_long*>(A->p);
    auto* i = static_cast<SuiteSparse_long*>(A->i);
    auto* x = static_cast<double*>(A->x);
    SuiteSparse_long k = 0;
    const std::int64_t strideY = grid.kx, strideZ = grid.kx * grid.ky;
    for (std::int64_t z = 0; z < grid.kz; ++z)
        for (std::int64_t y = 0; y < grid.ky; ++y)
            for (std::int64_t xx = 0; xx < grid.kx; ++xx) {
                const std::int64_t j = xx + strideY * y + strideZ * z;
                // The loops visit j in the order 0, 1, 2, …, so the columns fill the arrays one
                // after another and k is the start of column j.
                p[j] = k;
                i[k] = j, x[k++] = 2.0 * dims;  // rows ascending: j, j+1, j+kx, j+kx·ky
                // The comma operator keeps both writes under the one condition and stores the row
                // before k advances.
                if (xx + 1 < grid.kx) i[k] = j + 1, x[k++] = -1.0;
                if (y + 1 < grid.ky) i[k] = j + strideY, x[k++] = -1.0;
                if (z + 1 < grid.kz) i[k] = j + strideZ, x[k++] = -1.0;
            }
    p[n] = k;
    return A;
}

std::vector<SuiteSparse_long> nestedDissection(const Grid& grid) {
    std::vector<SuiteSparse_long> order;
    order.reserve(static_cast<std::size_t>(grid.nodes()));
    dissect(grid, Box{{0, 0, 0}, {grid.kx, grid.ky, grid.kz}}, order);
    return order;
}

cholmod_factor* factorGrid(cholmod_sparse* A, const Grid& grid, Ordering ordering, Cholmod& cm,
                           FactorTimes& times) {
    cholmod_common* c = cm.get();
    // Limits the analysis to method[0], set below; otherwise CHOLMOD could try other orderings and
    // keep one of those.
    c->nmethods = 1;
    c->supernodal = CHOLMOD_SUPERNODAL;
    auto start = std::chrono::steady_clock::now();
    cholmod_factor* L = nullptr;
    if (ordering == Ordering::kNestedDissection) {
        std::vector<SuiteSparse_long> perm = nestedDissection(grid);
        c->method[0].ordering = CHOLMOD_GIVEN;
        L = cholmod_l_analyze_p(A, perm.data(), nullptr, 0, c);
    } else {
        c->method[0].ordering = ordering == Ordering::kMetis ? CHOLMOD_METIS : CHOLMOD_AMD;
        L = cholmod_l_analyze(A, c);
    }
    cm.check("analyze");
    times.ordering = secondsSince(start);

    // The clock restarts here, so the ordering time covers the permutation and symbolic analysis,
    // and the factorization time includes the conversion below.
    start = std::chrono::steady_clock::now();
    cholmod_l_factorize(A, L, c);
    cm.check("factorize");
    if (c->status == CHOLMOD_NOT_POSDEF) throw std::runtime_error("grid matrix not positive definite");
    // The supernodal factor keeps its values in dense blocks; this turns it into plain compressed
    // columns, so that p, i and x can be read directly as CSC. The caller frees the factor.
    cholmod_l_change_factor(CHOLMOD_REAL, /*to_ll=*/1, /*to_super=*/0, /*to_packed=*/1,
                            /*to_monotonic=*/1, L, c);
    cm.check("change_factor");
    times.factorization = secondsSince(start);
    return L;
}

}  // namespace scale
