// The supernode block and its stack (block.cpp), for the backward sweep
// (lean_sweep.cpp).
#pragma once

#include "lanes.h"
#include "stages.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace pelkrand {

class SweepTeam;

// IEEE leaves a NaN's sign and payload to the processor (x86 makes negative NaNs,
// ARM64 positive ones) and to the operand order the compiler picks. Every NaN is
// stored as the one quiet NaN, so that every processor, lane path and form gives
// the same bits; a NaN read back into a sum gives NaN whatever its bits.
inline double storedValue(double x) {
    return std::isnan(x) ? std::numeric_limits<double>::quiet_NaN() : x;
}

// The lanes carry the 16 sums of one panel row.
static_assert(kBlockLanes == 16, "the lanes carry 16 sums");

inline std::uint64_t laneGroups(std::uint64_t N) { return (N + kBlockLanes - 1) / kBlockLanes; }

// Dense Σ(U, U) of a run of nested columns first … first + w − 1, U the rows of
// column first, in panels of 16 columns: panel q holds D(u, 16q … 16q + 15).
struct Block {
    double* D;
    std::uint64_t N;      // |U|
    std::uint64_t w;      // columns of the run
    std::uint64_t first;  // its first column

    double& at(std::uint64_t u, std::uint64_t v) const {
        return D[(v / kBlockLanes * N + u) * kBlockLanes + v % kBlockLanes];
    }
    const double* panelRow(std::uint64_t q, std::uint64_t u) const {
        return D + (q * N + u) * kBlockLanes;
    }
};

// Doubles of the block of a run whose first column has N rows.
inline std::uint64_t blockSize(std::uint64_t N) { return laneGroups(N) * kBlockLanes * N; }

// Runs this short go through the merge: the block's setup would cost more.
constexpr std::uint64_t kMinBlockRows = 4;

// Blocks with fewer rows than this are not worth sharing with a team.
constexpr std::uint64_t kSharedBlockRows = 512;

// Zeros every position of panel q that a gather or copy does not write.
void clearPanel(const Block& b, std::uint64_t q);

// ℓ of the run's column j below its diagonal, as the lanes read it: column
// first + t's at column[t] + 1, column[t] its diagonal's place.
struct ValueColumns {
    const double* const* column;
    std::uint64_t first;
    const double* ell(std::uint64_t j) const { return column[j - first] + 1; }
};

// The run's columns from D(u, v), u, v ≥ w: afterwards D holds Σ(U, U), from ℓ
// of column first + t at columns.ell(first + t).
// With a team the independent lane groups are shared; progress holds one counter
// per lane group.
template <class Columns>
void sweepBlock(const Block& b, const Columns& columns, const std::vector<double>& pivot,
                const Lanes& lanes, SweepTeam* team, std::atomic<std::uint64_t>* progress);

// D(u, v) = Dp(pos[u], pos[v]) for u, v ≥ w, from the parent run's block; with a
// team, panel by panel in shared pieces.
void copyFromParent(const Block& b, const Block& parent, const std::uint64_t* pos,
                    SweepTeam* team);

struct Placement {
    std::uint64_t offset;    // of the new block
    std::uint64_t parent;    // the parent's stack index, kNone when it is not stacked
    std::uint64_t moveFrom;  // the parent's old offset when it moves to 0, else kNone
};

// Room on the stack for a block of `size` doubles whose parent holds column
// parentRow, in an arena of `capacity` doubles.
Placement placeBlock(std::vector<StackedBlock>& stack, std::uint64_t parentRow,
                     std::uint64_t size, std::uint64_t capacity);

// The stack index of the parent that holds column parentRow, the blocks above it
// dropped; kNone, the stack as it was, when none holds it. For a block that lies
// outside the arena and does not go on the stack.
std::uint64_t stackedParent(std::vector<StackedBlock>& stack, std::uint64_t parentRow);

}  // namespace pelkrand
