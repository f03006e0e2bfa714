// CHOLMOD's fill-reducing factor of a symmetric positive definite A, as the
// layer takes it. Each call has its own cholmod_common and owns every object it
// makes, so calls from several threads are independent and a failed call leaves
// nothing behind.
#pragma once

#include "factor_inverse.h"
#include "numpy_arrays.h"
#include "stage_times.h"

#include <cholmod.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace pelkrand::python {

// CHOLMOD's long interface gives the layer its 64-bit indices as they are.
static_assert(std::is_same_v<SuiteSparse_long, std::int64_t>, "CHOLMOD's long indices must be int64_t");

// CHOLMOD met a nonpositive pivot: numpy.linalg.LinAlgError.
class NotPositiveDefinite : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Ordering { kAmd, kMetis, kNatural };

// Throws std::invalid_argument for a name other than "amd", "metis", "natural".
Ordering parseOrdering(const std::string& name);

class CholmodSession {
public:
    CholmodSession() {
        cholmod_l_start(&common_);
        common_.print = 0;  // failures become exceptions; CHOLMOD prints nothing
    }
    ~CholmodSession() { cholmod_l_finish(&common_); }
    CholmodSession(const CholmodSession&) = delete;
    CholmodSession& operator=(const CholmodSession&) = delete;
    cholmod_common* get() { return &common_; }

private:
    cholmod_common common_;
};

struct FreeFactor {
    cholmod_common* common;
    void operator()(cholmod_factor* L) const { cholmod_l_free_factor(&L, common); }
};
using FactorHandle = std::unique_ptr<cholmod_factor, FreeFactor>;

// CHOLMOD's LL' factor of P·A·Pᵀ and the session that owns it: row k of L is row
// Perm[k] of A.
struct Factored {
    std::unique_ptr<CholmodSession> session;  // declared first: outlives L
    FactorHandle L;
};

// The factor as the supernodal factorisation leaves it (its relaxed
// amalgamation's zeros stored) but packed, the strict upper parts of the
// supernodes' diagonal blocks dropped from L->x and L->px moved to match (a factor
// that CHOLMOD can only free then); or turned into the simplicial packed form on
// the pattern of the fill.
enum class FactorForm { kSupernodal, kSimplicial };

// P·A·Pᵀ = L·Lᵀ with CHOLMOD's fill-reducing P, after checking that A's arrays
// are well formed and A is exactly symmetric: the supernodal factorisation, in the
// form asked for. Both forms have the same values at the fill's positions. Throws
// NotPositiveDefinite naming the column, std::invalid_argument,
// std::runtime_error for CHOLMOD's other failures. Needs no GIL.
Factored factorSpd(const CscArrays& A, Ordering ordering, StageTimes& times,
                   FactorForm form = FactorForm::kSimplicial);

// CHOLMOD's ordering and symbolic analysis of A's pattern, kept for factorisations
// of new values on that pattern: each factors a copy of it in a session of its
// own, with the bits of factorSpd on the same A. May be used from several threads
// at once. Throws as factorSpd does.
class SymbolicAnalysis {
public:
    SymbolicAnalysis(const CscArrays& A, Ordering ordering);
    ~SymbolicAnalysis();
    SymbolicAnalysis(const SymbolicAnalysis&) = delete;
    SymbolicAnalysis& operator=(const SymbolicAnalysis&) = delete;

    // As factorSpd for A on the analysed pattern; std::invalid_argument naming
    // the first difference for another. Needs no GIL.
    Factored factor(const CscArrays& A, StageTimes& times, FactorForm form = FactorForm::kSimplicial) const;

private:
    template <class Index>
    void requireSamePattern(const CscArrays& A) const;

    Ordering ordering_;
    std::uint64_t n_;
    std::vector<std::int64_t> colStarts_, rows_;  // A's canonical arrays
    std::unique_ptr<CholmodSession> session_;     // declared first: outlives the factor
    FactorHandle symbolic_;
};

// The factor's arrays and permutation, borrowed for the layer: the simplicial
// form's lower CSC columns (diagonal first, rows ascending), or the packed supernodes.
PermutedFactor<std::int64_t> permutedFactor(const cholmod_factor& L);
SupernodalFactor<std::int64_t> supernodalFactor(const cholmod_factor& L);

}  // namespace pelkrand::python
