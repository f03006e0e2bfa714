// computeSelectedInverse on arbitrary well-formed R, S and V: any dimension up to
// kMaxDimension, any pattern (either triangle, both, neither; S lacking R's entries
// or holding extra ones), any values (zeros, NaN, infinities), V of any size.
// Every call must end in a result that keeps the invariants below or in the one
// message the checks of the chosen form and V's diagonal predict.
#include "fuzz_support.h"
#include "support/dense_reference.h"

#include <cstring>
#include <optional>

using namespace pelkrand;
using namespace pelkrand::fuzz;

namespace {

constexpr std::uint64_t kMaxDimension = 64;
// The dense long-double inverse costs n³; beyond this n it would slow every run.
constexpr std::uint64_t kMaxDenseOracle = 32;

struct Problem {
    CscMatrix R, S;
    std::optional<CscMatrix> V;
    bool tame = false;  // R holds the values of a well-conditioned factor
};

// S's pattern, in R's triangle, made closed under fill: for every column k with rows
// i > j (lower form), position (i, j) is added. On such a pattern the recursion
// needs no position outside P, so the result is Σ itself, to rounding. The last
// column keeps an entry, its diagonal, as the gateway guarantees.
CscMatrix closedUnderFill(const CscMatrix& S, Shape shape) {
    const std::uint64_t n = S.cols;
    const bool upper = shape == Shape::kUpper;
    std::vector<char> lower(n * n, 0);  // lower(i, j) at j * n + i
    for (std::uint64_t c = 0; c < n; ++c) {
        for (std::uint64_t p = S.jc[c]; p < S.jc[c + 1]; ++p) {
            const std::uint64_t r = S.ir[p];
            if (upper ? r <= c : r >= c) lower[upper ? r * n + c : c * n + r] = 1;
        }
    }
    lower[n * n - 1] = 1;
    for (std::uint64_t k = 0; k < n; ++k) {
        for (std::uint64_t j = k + 1; j < n; ++j) {
            if (!lower[k * n + j]) continue;
            for (std::uint64_t i = j + 1; i < n; ++i) {
                if (lower[k * n + i]) lower[j * n + i] = 1;
            }
        }
    }
    CscMatrix closed;
    closed.rows = closed.cols = n;
    for (std::uint64_t c = 0; c < n; ++c) {
        for (std::uint64_t r = 0; r < n; ++r) {
            if (upper ? lower[r * n + c] : lower[c * n + r]) {
                closed.ir.push_back(r);
                closed.pr.push_back(std::numeric_limits<double>::quiet_NaN());
            }
        }
        closed.jc.push_back(closed.ir.size());
    }
    return closed;
}

// Header: n; a flag byte: R's shape (bits 0–1), how S is made (bits 2–3), whether
// R, S and V may hold malformed columns (bits 4, 5, 7), whether a V follows (bit 6,
// with its dimension and shape in the next two bytes); a byte choosing wild values
// (any double, NaN and infinities included) for R (bit 0) and V (bit 1) over those
// of a well-conditioned problem, and S closed under fill (bit 2). Then R's, S's and
// V's columns.
Problem decodeProblem(ByteReader& in) {
    const std::uint64_t n = 1 + in.byte() % kMaxDimension;
    const unsigned flags = in.byte();
    static const Shape kRShape[] = {Shape::kLower, Shape::kUpper, Shape::kFree, Shape::kUpper};
    const Shape rShape = kRShape[flags & 3u];
    const Shape otherShape = rShape == Shape::kLower   ? Shape::kUpper
                             : rShape == Shape::kUpper ? Shape::kLower
                                                       : Shape::kFree;
    const unsigned sMode = (flags >> 2) & 3u;
    const bool perturbR = flags & 0x10u, perturbS = flags & 0x20u, perturbV = flags & 0x80u;
    const unsigned valueFlags = in.byte();
    const Values rValues = valueFlags & 1u ? Values::kWild : Values::kTame;
    const Values vValues = valueFlags & 2u ? Values::kWild : Values::kTame;
    const bool closeS = valueFlags & 4u;

    Problem problem;
    std::uint64_t vn = 0;
    Shape vShape = Shape::kLower;
    if (flags & 0x40u) {
        vn = 1 + in.byte() % (n + 4);
        static const Shape kVShape[] = {Shape::kLower, Shape::kFree, Shape::kUpper, Shape::kLower};
        vShape = kVShape[in.byte() & 3u];
    }

    problem.R = decodeMatrix(in, n, n, rShape, perturbR, true, rValues);
    CscMatrix& S = problem.S;
    switch (sMode) {
        case 0:  // R's own pattern, the common call
            S = problem.R;
            break;
        case 1:
            S = decodeMatrix(in, n, n, rShape, perturbS, true, Values::kNone);
            break;
        case 2:  // the other triangle
            S = decodeMatrix(in, n, n, otherShape, perturbS, true, Values::kNone);
            break;
        default: {  // R's pattern with extra positions, as a pattern with fill
            const CscMatrix extra = decodeMatrix(in, n, n, rShape, perturbS, true, Values::kNone);
            const CscMatrix& R = problem.R;
            S.rows = S.cols = n;
            for (std::uint64_t j = 0; j < n; ++j) {
                std::vector<std::uint64_t> rows(R.ir.data() + R.jc[j], R.ir.data() + R.jc[j + 1]);
                rows.insert(rows.end(), extra.ir.data() + extra.jc[j], extra.ir.data() + extra.jc[j + 1]);
                std::sort(rows.begin(), rows.end());
                rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
                appendColumn(S, rows, in, Values::kNone);
            }
        }
    }
    if (closeS && rShape != Shape::kFree) S = closedUnderFill(S, rShape);
    // S's values are never read: make them all NaN so that no result depends on them.
    std::fill(S.pr.begin(), S.pr.end(), std::numeric_limits<double>::quiet_NaN());
    problem.tame = rValues == Values::kTame;

    if (vn > 0) problem.V = decodeMatrix(in, vn, vn, vShape, perturbV, false, vValues);
    return problem;
}

// The outcome the kernel's checks must reach: the form from R's last column; the
// first column, in order, whose R or S entry misses the diagonal end of the form
// (R before S; the upper form checks every column before anything else); then any
// trailing V column without its diagonal entry. Null: success.
const char* expectedFailure(const Problem& problem) {
    const CscMatrix& R = problem.R;
    const CscMatrix& S = problem.S;
    const std::uint64_t n = R.cols;
    const bool lower = R.count(n - 1) == 1;
    const auto endsOnDiagonal = [lower](const CscMatrix& M, std::uint64_t j) {
        if (M.count(j) == 0) return false;
        return (lower ? M.ir[M.jc[j]] : M.ir[M.jc[j + 1] - 1]) == j;
    };
    for (std::uint64_t j = 0; j < n; ++j) {
        if (!endsOnDiagonal(R, j))
            return lower ? "R-matrix is not lower triangular." : "R-matrix is not upper triangular.";
        if (!endsOnDiagonal(S, j))
            return lower ? "S-matrix is not lower triangular." : "S-matrix is not upper triangular.";
    }
    if (problem.V && problem.V->cols <= n) {
        for (std::uint64_t c = 0; c < problem.V->cols; ++c) {
            if (!problem.V->stores(c, c)) return "V-matrix has zeros on the diagonal";
        }
    }
    return nullptr;
}

bool isKernelMessage(const char* message) {
    static const char* const kMessages[] = {
        "R-matrix is not lower triangular.", "S-matrix is not lower triangular.",
        "R-matrix is not upper triangular.", "S-matrix is not upper triangular.",
        "V-matrix has zeros on the diagonal"};
    for (const char* known : kMessages) {
        if (std::strcmp(message, known) == 0) return true;
    }
    return false;
}

// L as the kernel must read it: the lower triangular factor on S's positions,
// R's value where R stores the position, else 0.0 (R's other entries left out).
struct PairedFactor {
    std::vector<double> diagonal;                   // R(j, j)
    std::vector<std::vector<ColumnEntry>> columns;  // off-diagonal L(i, j), i ascending
    std::vector<char> inP;                          // P = S ∪ Sᵀ, at c · n + r
};

PairedFactor pairFactor(const Problem& problem) {
    const CscMatrix& R = problem.R;
    const CscMatrix& S = problem.S;
    const std::uint64_t n = R.cols;
    const bool lower = R.count(n - 1) == 1;
    PairedFactor L{std::vector<double>(n), std::vector<std::vector<ColumnEntry>>(n),
                   std::vector<char>(n * n, 0)};
    for (std::uint64_t c = 0; c < n; ++c) {
        std::uint64_t q = R.jc[c];
        for (std::uint64_t p = S.jc[c]; p < S.jc[c + 1]; ++p) {
            const std::uint64_t r = S.ir[p];
            while (q < R.jc[c + 1] && R.ir[q] < r) ++q;
            const double value = q < R.jc[c + 1] && R.ir[q] == r ? R.pr[q] : 0.0;
            const std::uint64_t i = lower ? r : c, j = lower ? c : r;  // L(i, j)
            L.inP[j * n + i] = L.inP[i * n + j] = 1;
            if (i == j) L.diagonal[j] = value;
            else L.columns[j].push_back({i, value});
        }
    }
    return L;
}

// Without V, on a pattern closed under fill and with a well-conditioned factor, the
// result must be Σ = (L·Lᵀ)⁻¹ on P within the bound of a componentwise backward-
// stable triangular substitution: 2·n·ε·cond(Lᵀ)·sqrt(Σ(r, r)·Σ(c, c)) for (r, c).
void checkAgainstDenseInverse(const PairedFactor& paired, const SparseColumns& result) {
    const std::uint64_t n = paired.diagonal.size();
    test::Dense<double> L(n);
    for (std::uint64_t j = 0; j < n; ++j) {
        L(j, j) = paired.diagonal[j];
        for (const ColumnEntry& e : paired.columns[j]) L(e.row, j) = e.value;
    }
    for (std::uint64_t k = 0; k < n; ++k) {
        for (const ColumnEntry& a : paired.columns[k]) {
            for (const ColumnEntry& b : paired.columns[k]) {
                if (b.row > a.row && !paired.inP[a.row * n + b.row]) return;  // not closed
            }
        }
    }
    const test::Dense<long double> exact = test::inverseFromLowerFactor(L);
    const long double cond = test::skeelCondition(
        test::transposed(test::convert<long double>(L)), test::transposed(test::lowerInverse(L)));
    const long double unit =
        2.0L * static_cast<long double>(n) * std::numeric_limits<double>::epsilon() * cond;
    for (std::uint64_t c = 0; c < n; ++c) {
        for (const ColumnEntry* e = result.begin(c); e != result.end(c); ++e) {
            const std::uint64_t r = e->row;
            const long double bound = unit * std::sqrt(exact(r, r) * exact(c, c));
            require(std::abs(static_cast<long double>(e->value) - exact(r, c)) <= bound,
                    "on a pattern closed under fill the result is the inverse");
        }
    }
}

// Σ on P by the plain recursion, dense and direct: no cursors, fronts or blocks,
// each sum in its fixed order (m ascending; k ascending for the diagonal), trailing
// columns from V. Returned dense, Σ(r, c) at c · n + r. Only for a call that
// succeeded.
std::vector<double> referenceSigma(const PairedFactor& paired, const CscMatrix* V) {
    const std::uint64_t n = paired.diagonal.size();
    std::vector<std::vector<ColumnEntry>> ell = paired.columns;
    std::vector<double> pivot = paired.diagonal;
    for (std::uint64_t j = 0; j < n; ++j) {
        for (ColumnEntry& e : ell[j]) e.value /= pivot[j];
        pivot[j] = 1.0 / (pivot[j] * pivot[j]);
    }

    const std::uint64_t t = V ? n - V->cols : n;
    const auto vAt = [V, t](std::uint64_t r, std::uint64_t c, double absent) {
        for (std::uint64_t p = V->jc[c - t]; p < V->jc[c - t + 1]; ++p)
            if (V->ir[p] == r - t) return V->pr[p];
        return absent;
    };
    std::vector<double> sigma(n * n, 0.0);
    std::vector<double> sums;
    for (std::uint64_t j = n; j-- > 0;) {
        const std::vector<ColumnEntry>& l = ell[j];
        double diag;
        if (j < t) {
            sums.assign(l.size(), +0.0);
            for (std::size_t G = 0; G < l.size(); ++G) {
                for (std::size_t m = 0; m < l.size(); ++m) {
                    if (paired.inP[l[G].row * n + l[m].row])
                        sums[G] = sigma[l[G].row * n + l[m].row] * l[m].value + sums[G];
                }
            }
            diag = pivot[j];
            for (std::size_t k = 0; k < l.size(); ++k) diag = sums[k] * l[k].value + diag;
            for (std::size_t k = 0; k < l.size(); ++k) sums[k] = -sums[k];
        } else {
            sums.resize(l.size());
            for (std::size_t k = 0; k < l.size(); ++k) sums[k] = vAt(l[k].row, j, -0.0);
            diag = vAt(j, j, 0.0);
        }
        for (std::size_t k = 0; k < l.size(); ++k)
            sigma[j * n + l[k].row] = sigma[l[k].row * n + j] = sums[k];
        sigma[j * n + j] = diag;
    }
    return sigma;
}

// Which NaN an operation returns is not fixed by IEEE; where the reference has
// one, the kernel stores the one quiet NaN.
bool sameValue(std::uint64_t got, std::uint64_t want) {
    double w;
    std::memcpy(&w, &want, sizeof w);
    return got == (std::isnan(w) ? bitsOf(kQuietNaN) : want);
}

SparseColumns run(const CscMatrix& R, const CscMatrix& S, const CscMatrix* V) {
    const CscView r = R.view(), s = S.view();
    if (!V) return computeSelectedInverse(r, s, nullptr);
    const CscView v = V->view();
    return computeSelectedInverse(r, s, &v);
}

// Invariants of a successful call; its values against the plain recursion,
// bit for bit, and against the inverse itself where the pattern makes it exact;
// and two relations with related calls: the same factor in the other triangular
// form gives the same bits, and a V larger than R changes nothing.
void checkSuccess(const Problem& problem, const SparseColumns& result) {
    const std::uint64_t n = problem.R.cols;
    require(result.columnCount() == n, "n result columns");
    std::vector<std::uint64_t> ir(result.entries.size());
    std::vector<double> pr(result.entries.size());
    for (std::size_t k = 0; k < result.entries.size(); ++k) {
        ir[k] = result.entries[k].row;
        pr[k] = result.entries[k].value;
    }
    const DenseResult dense =
        checkSymmetricResult(n, result.start.data(), ir.data(), pr.data(), ir.size());
    checkPattern(dense, problem.S);
    const CscMatrix* V = problem.V ? &*problem.V : nullptr;
    if (V) checkTrailingBlock(dense, *V);
    const PairedFactor paired = pairFactor(problem);
    const std::vector<double> sigma = referenceSigma(paired, V);
    for (std::uint64_t c = 0; c < n; ++c) {
        for (std::uint64_t r = 0; r < n; ++r) {
            if (dense.has(r, c))
                require(sameValue(dense.at(r, c), bitsOf(sigma[c * n + r])),
                        "the result is the plain recursion's, bit for bit");
        }
    }
    if (!V && problem.tame && n <= kMaxDenseOracle) checkAgainstDenseInverse(paired, result);

    // Rᵀ on Sᵀ is the same factor in the other form, chosen whenever Rᵀ's last
    // column differs from R's in having exactly one entry.
    const CscMatrix Rt = transpose(problem.R);
    if ((Rt.count(n - 1) == 1) != (problem.R.count(n - 1) == 1)) {
        SparseColumns mirrored;
        try {
            mirrored = run(Rt, transpose(problem.S), V);
        } catch (const InversionError&) {
            fail("the other triangular form of an accepted factor is accepted");
        }
        require(sameBits(mirrored, result), "both triangular forms give the same bits");
    }
    if (V && V->cols > n) {
        require(sameBits(run(problem.R, problem.S, nullptr), result),
                "a V larger than R has no effect");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader in(data, size);
    const Problem problem = decodeProblem(in);
    const char* expected = expectedFailure(problem);
    SparseColumns result;
    try {
        result = run(problem.R, problem.S, problem.V ? &*problem.V : nullptr);
    } catch (const InversionError& error) {
        require(isKernelMessage(error.what()), "failure carries one of the kernel's messages");
        require(expected != nullptr && std::strcmp(error.what(), expected) == 0,
                "failure is the one the checks predict");
        return 0;
    }
    require(expected == nullptr, "a call the checks reject fails");
    checkSuccess(problem, result);
    return 0;
}
