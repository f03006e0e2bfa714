// Σ in A's order for one factor after another of A's pattern, as a host's loop
// over new values of A factors them on one symbolic analysis: what depends on the
// pattern alone is made once.
#pragma once

#include "factor_inverse.h"

#include <cstdint>
#include <memory>

namespace pelkrand {

// The first factor's checks, its pattern on the fill, the kernel's plan, the
// result's pattern in A's order and the slots there of every entry of L are kept;
// each later factor's values are copied onto the fill and swept into Σ's lower
// columns, and each value goes from there to its slots. Every result has the bits
// of FactorInverse on the same factor and pattern, for kFactorPattern and
// kUpperTriangle.
//
// Beyond FactorInverse's own memory the plan keeps the result's index arrays,
// one slot (kUpperTriangle) or two for each entry of L, 32 bits each while the
// result's entries fit them, and the lower columns, 8 bytes for each entry of L.
// Not for use from several threads at once.
class InversePlan {
public:
    // Throws as FactorInverse's constructor from the same arguments, and
    // InversionError for kDiagonal.
    template <class Index, class PatternIndex>
    InversePlan(const SupernodalFactor<Index>& factor, const FactoredPattern<PatternIndex>& patternOfA,
                const InverseOptions& options);
    ~InversePlan();
    InversePlan(const InversePlan&) = delete;
    InversePlan& operator=(const InversePlan&) = delete;

    std::uint64_t size() const;
    std::uint64_t entryCount() const;
    const InverseOptions& options() const;

    // The next factor's values, read during the call: a factor of the same n and
    // permutation whose supernodes hold the kept fill. Throws InversionError
    // otherwise; write may then run only after a load that succeeds.
    template <class Index>
    void load(const SupernodalFactor<Index>& factor);

    // Σ of the factor given last, as FactorInverse::write puts it; once for each.
    template <class Index>
    void write(Index* colStarts, Index* rows, double* values) noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pelkrand
