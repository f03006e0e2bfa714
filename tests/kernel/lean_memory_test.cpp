// The lean sweep's memory, counted at operator new, where all of the kernel's
// storage comes from: on a 3D grid factor, the diagonal takes at most
// nnz(L) × 12 bytes + O(n) beyond the caller's factor (in CSC or as supernodes,
// both read in place), and the values on A's own pattern at most that and their
// output, while the whole sweep takes more than three times the bound; each
// further thread of the diagonal's sweep adds at most nnz(L) × 6 bytes + O(n).
#include "selected_inverse.h"
#include "support/counted_allocation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace {

using pelkrand::test::liveBytes;
using pelkrand::test::peakBytes;
using pelkrand::test::restartPeak;
using std::uint64_t;

// The k × k × k grid's nodes in geometric nested dissection order: each box split
// across its longest side by a one-node plane, both halves first, the plane last.
void dissect(uint64_t k, std::array<uint64_t, 3> lo, std::array<uint64_t, 3> hi,
             std::vector<uint64_t>& order) {
    int d = 0;
    for (int e = 1; e < 3; ++e)
        if (hi[e] - lo[e] > hi[d] - lo[d]) d = e;
    if (hi[d] - lo[d] < 3) {
        for (uint64_t z = lo[2]; z < hi[2]; ++z)
            for (uint64_t y = lo[1]; y < hi[1]; ++y)
                for (uint64_t x = lo[0]; x < hi[0]; ++x) order.push_back(x + k * (y + k * z));
        return;
    }
    const uint64_t mid = lo[d] + (hi[d] - lo[d]) / 2;
    std::array<uint64_t, 3> lowHi = hi, planeLo = lo, planeHi = hi, highLo = lo;
    lowHi[d] = mid;
    planeLo[d] = mid;
    planeHi[d] = mid + 1;
    highLo[d] = mid + 1;
    dissect(k, lo, lowHi, order);
    dissect(k, highLo, hi, order);
    dissect(k, planeLo, planeHi, order);
}

// The 7-point grid graph's lower factor pattern in that order, by the symbolic
// factorisation: column j's rows are its neighbours after it and its children's
// rows after it. Values: a diagonal of 2, ℓ of −1/8 (the sweep's memory does not
// depend on them).
struct GridFactor {
    std::vector<uint64_t> jc{0}, ir;
    std::vector<double> pr;
    pelkrand::CscView view() const {
        const uint64_t n = jc.size() - 1;
        return {n, n, jc.data(), ir.data(), pr.data()};
    }
};

GridFactor gridFactor(uint64_t k, std::vector<std::vector<uint64_t>>& lowerOfA) {
    std::vector<uint64_t> order;
    dissect(k, {0, 0, 0}, {k, k, k}, order);
    const uint64_t n = order.size();
    std::vector<uint64_t> position(n);
    for (uint64_t i = 0; i < n; ++i) position[order[i]] = i;
    lowerOfA.assign(n, {});
    for (uint64_t j = 0; j < n; ++j) {
        const uint64_t node = order[j], x = node % k, y = node / k % k, z = node / (k * k);
        lowerOfA[j].push_back(j);
        const auto link = [&](bool inside, uint64_t other) {
            if (inside && position[other] > j) lowerOfA[j].push_back(position[other]);
        };
        link(x > 0, node - 1), link(x + 1 < k, node + 1);
        link(y > 0, node - k), link(y + 1 < k, node + k);
        link(z > 0, node - k * k), link(z + 1 < k, node + k * k);
        std::sort(lowerOfA[j].begin(), lowerOfA[j].end());
    }
    std::vector<std::vector<uint64_t>> children(n), rows(n);
    GridFactor f;
    for (uint64_t j = 0; j < n; ++j) {
        std::vector<uint64_t>& r = rows[j];
        r = lowerOfA[j];
        for (uint64_t c : children[j]) {
            r.insert(r.end(), rows[c].begin() + 1, rows[c].end());
            std::vector<uint64_t>().swap(rows[c]);
        }
        std::sort(r.begin(), r.end());
        r.erase(std::unique(r.begin(), r.end()), r.end());
        if (r.size() > 1) children[r[1]].push_back(j);
        for (uint64_t i : r) {
            f.ir.push_back(i);
            f.pr.push_back(i == j ? 2.0 : -0.25);
        }
        f.jc.push_back(f.ir.size());
    }
    return f;
}

TEST(LeanMemory, DiagonalAndAsPatternStayWithinTheFactorsSize) {
    std::vector<std::vector<uint64_t>> lowerOfA;
    const GridFactor R = gridFactor(20, lowerOfA);
    std::vector<uint64_t> tjc{0}, tir;
    for (const auto& column : lowerOfA) {
        tir.insert(tir.end(), column.begin(), column.end());
        tjc.push_back(tir.size());
    }
    const uint64_t n = R.jc.size() - 1, factorEntries = R.jc.back();
    const pelkrand::CscView T{n, n, tjc.data(), tir.data(), nullptr};
    const double bound = 12.0 * static_cast<double>(factorEntries) + 64.0 * static_cast<double>(n);
    const std::size_t before = liveBytes();
    restartPeak();
    pelkrand::computeSelectedInverseArrays(R.view(), R.view(), nullptr);
    const double wholePeak = static_cast<double>(peakBytes() - before);
    EXPECT_GT(wholePeak, 3.0 * bound);

    restartPeak();
    const std::vector<double> diagonal = pelkrand::computeSelectedDiagonal(R.view(), R.view(), nullptr);
    const double diagonalPeak = static_cast<double>(peakBytes() - before);
    EXPECT_LE(diagonalPeak, bound);

    // The same factor as supernodes of one column each, read where it lies too.
    std::vector<uint64_t> super(n + 1);
    for (uint64_t j = 0; j <= n; ++j) super[j] = j;
    const pelkrand::SupernodalView supernodes{n, n, super.data(), R.jc.data(), R.jc.data(), R.ir.data(),
                                              R.pr.data(), true};
    restartPeak();
    const std::vector<double> onSupernodes = pelkrand::computeSelectedDiagonal(supernodes);
    EXPECT_LE(static_cast<double>(peakBytes() - before - diagonal.size() * sizeof(double)), bound);
    EXPECT_EQ(onSupernodes, diagonal);

    restartPeak();
    const std::vector<double> onA = pelkrand::computeSelectedOnPattern(R.view(), R.view(), nullptr, T);
    const double patternPeak =
        static_cast<double>(peakBytes() - before - (diagonal.size() + onSupernodes.size()) * sizeof(double));
    EXPECT_LE(patternPeak, bound + 8.0 * static_cast<double>(tir.size()));
    std::printf("n %llu, nnz(L) %llu: diagonal %.0f bytes, A's pattern %.0f bytes, bound %.0f, "
                "whole sweep %.0f\n",
                static_cast<unsigned long long>(n), static_cast<unsigned long long>(factorEntries),
                diagonalPeak, patternPeak, bound, wholePeak);
    // Each further worker: its arena (at most nnz(L) / 2 doubles), ℓ of the
    // largest run, its scratch and its subtrees' kept columns, and the columns
    // above the subtrees kept once for all. Workers are started only while the
    // further ones' arenas and windows together stay within nnz(L) × 12 bytes, so
    // the count adds at most that, and the kept columns and scratch, O(n) each.
    const double perWorker = 6.0 * static_cast<double>(factorEntries) + 64.0 * static_cast<double>(n);
    const double anyCount = bound + 12.0 * static_cast<double>(factorEntries);
    for (unsigned threads : {2u, 4u, 8u, 16u}) {
        restartPeak();
        const std::vector<double> threaded =
            pelkrand::computeSelectedDiagonal(R.view(), R.view(), nullptr, threads);
        const double threadedPeak = static_cast<double>(
            peakBytes() - before - (diagonal.size() + onSupernodes.size() + onA.size()) * sizeof(double));
        EXPECT_LE(threadedPeak, bound + (threads - 1) * perWorker) << threads << " threads";
        EXPECT_LE(threadedPeak, anyCount + (threads - 1) * 64.0 * static_cast<double>(n))
            << threads << " threads";
        std::printf("%u threads: diagonal %.0f bytes, bound %.0f\n", threads, threadedPeak,
                    bound + (threads - 1) * perWorker);
    }
}

}  // namespace
