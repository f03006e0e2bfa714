// Selected inversion: entries of Σ = A⁻¹ on a sparse symmetric pattern, from the
// Cholesky factor of A, by the backward Takahashi recursions. Platform-free.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace pelkrand {

// Read-only view of a compressed-sparse-column matrix whose arrays belong to the
// caller: jc holds cols + 1 column starts, ir the ascending row indices of each
// column, pr the values. Never copies or frees.
struct CscView {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    const std::uint64_t* jc = nullptr;
    const std::uint64_t* ir = nullptr;
    const double* pr = nullptr;
};

// Read-only view of a lower factor L as a supernodal Cholesky factorisation holds
// it (CHOLMOD's layout), the arrays the caller's. Supernode s has the columns
// super[s] … super[s + 1] − 1 and the rows rows[rowStart[s]] … rows[rowStart[s + 1] − 1],
// ascending, its own columns first; its values, from values[valueStart[s]], are a
// dense column-major matrix of that many rows, of which the part on and below the
// diagonal is read. Column j = super[s] + t thus has the rows from rowStart[s] + t on,
// and its values from valueStart[s] + t · (rows of s) + t on. Packed, a supernode's
// values are only its columns' parts on and below the diagonal, one column after
// the other: column t's from valueStart[s] + t · (rows of s) − t(t − 1)/2 on. rows
// holds rowStart[supernodes] entries, values valueStart[supernodes].
struct SupernodalView {
    std::uint64_t n = 0;
    std::uint64_t supernodes = 0;
    const std::uint64_t* super = nullptr;       // supernodes + 1 first columns
    const std::uint64_t* rowStart = nullptr;    // supernodes + 1 starts in rows
    const std::uint64_t* valueStart = nullptr;  // supernodes + 1 starts in values
    const std::uint64_t* rows = nullptr;
    const double* values = nullptr;
    bool packed = false;
};

struct ColumnEntry {
    std::uint64_t row;
    double value;
};

// n columns of entries, rows ascending within each column, stored in one block:
// column j occupies entries[start[j]] … entries[start[j + 1] − 1].
struct SparseColumns {
    std::vector<std::uint64_t> start;
    std::vector<ColumnEntry> entries;

    std::uint64_t columnCount() const { return start.empty() ? 0 : start.size() - 1; }
    std::uint64_t size(std::uint64_t j) const { return start[j + 1] - start[j]; }
    ColumnEntry* begin(std::uint64_t j) { return entries.data() + start[j]; }
    ColumnEntry* end(std::uint64_t j) { return entries.data() + start[j + 1]; }
    const ColumnEntry* begin(std::uint64_t j) const { return entries.data() + start[j]; }
    const ColumnEntry* end(std::uint64_t j) const { return entries.data() + start[j + 1]; }
};

// The kernel's only failure. The message is a string literal: raising the error
// allocates nothing and the text outlives the object.
class InversionError : public std::exception {
public:
    explicit InversionError(const char* message) noexcept : message_(message) {}
    const char* what() const noexcept override { return message_; }

private:
    const char* message_;
};

// What one thread of a sweep did: the runs (columns swept together) it swept
// itself and their columns' multiply-adds, c·(c + 1) for a column of c rows below
// its diagonal; and the pieces of other threads' blocks it took on.
struct ThreadWork {
    std::uint64_t runs = 0;
    std::uint64_t columns = 0;
    std::uint64_t multiplyAdds = 0;
    std::uint64_t shares = 0;
};

// Σ on the symmetric pattern P of S's triangle, given the factor R of A in lower
// (A = R·Rᵀ) or upper (A = Rᵀ·R) form. With V (may be null), the trailing V.cols
// rows and columns of Σ are taken from V and the leading ones computed from them.
// R and S are square of the same dimension n ≥ 1 and their last columns store at
// least one entry; V, if given, is square.
//
// In two steps, for a caller that owns the result's storage (a host's sparse
// matrix): the constructor checks the arguments and lays out P, throwing
// InversionError (or std::bad_alloc); fill then computes every entry into the
// caller's arrays and cannot fail. V's arrays must outlive the object.
//
// `threads` workers share both steps (0 counts as 1); with one, no thread is
// started. Every count gives the same bits and the same errors. Each worker holds
// a block arena of its own.
class SelectedInversion {
public:
    SelectedInversion(const CscView& R, const CscView& S, const CscView* V, unsigned threads = 1);
    ~SelectedInversion();
    SelectedInversion(const SelectedInversion&) = delete;
    SelectedInversion& operator=(const SelectedInversion&) = delete;

    // n + 1 column starts of P: column j's rows and values go to positions
    // columnStarts()[j] … columnStarts()[j + 1] − 1, rows ascending.
    const std::vector<std::uint64_t>& columnStarts() const;
    std::uint64_t entryCount() const { return columnStarts().back(); }

    // Writes every one of the entryCount() rows and values; once only.
    void fill(std::uint64_t* rows, double* values) noexcept;

    // What each thread of the sweep did, once fill has run; the calling thread first.
    const std::vector<ThreadWork>& threadWork() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Takes Σ on the factor's whole lower pattern from SelectedEntries, one lower
// column at a time as the sweep finishes it, in place of an array of values.
class LowerColumnSink {
public:
    // Lower column j of Σ: values[0] = Σ(j, j), then values[p] = Σ(rows[p], j) at
    // the rows of the factor's column j, count of them, rows[0] = j; the arrays
    // last for the call only. Once for each column, in no fixed order. `worker`
    // is the sweep's thread that calls, below its thread count: calls from
    // different workers may overlap, one worker's never do.
    virtual void column(std::uint64_t j, const std::uint64_t* rows, const double* values,
                        std::uint64_t count, unsigned worker) noexcept = 0;

protected:
    ~LowerColumnSink() = default;
};

// Σ on a part of P only: its diagonal (T null), or the positions that a lower
// triangular T stores, each of them in P (A's own pattern in the factor's order
// is). The sweep keeps only the lower columns of Σ that later columns read and the
// blocks along the current path, not Σ on P: memory of the order of the largest
// root-to-leaf path of blocks. Every value has the bits of the same entry of
// SelectedInversion's result. R, S, V and T as there; when R is in lower form and
// S has R's own pattern the factor is read where it is, so R's arrays, like V's
// and T's, must outlive the object. The constructor takes all working storage.
//
// `threads` workers (0 counts as 1; with one, no thread is started) sweep
// independent subtrees and share big blocks, each subtree's kept columns, blocks
// and scratch with its own worker; the columns above the subtrees are kept once
// for all. Each further worker holds one block of the largest run it may take
// (and ℓ of that run, unless the values are lent), its scratch and its subtrees'
// kept columns. Every count gives the same bits and the same errors.
//
// L may instead be a supernodal factor, read where it lies; P is then the
// supernodes' pattern. A relaxed amalgamation stores positions outside the fill
// of the factored matrix, holding ±0 there: a term ±0 · x (x finite) never
// changes a sum, which starts from +0.0 and is never −0.0, so the selected values
// have the bits they have on the fill's own pattern whenever every value of the
// sweep is finite. That holds exactly when every
// Σ(j, j) is finite, as Σ(j, j) takes each value of lower column j of Σ and each
// ℓ of factor column j into one sum (±0 · ∞ is NaN): a caller that needs those
// bits selects the diagonal too and checks it.
//
// With FactorValues::kOverwrite the caller lends its factor's values (R's, or the
// supernodes'), which must be writable: the sweep keeps ℓ = L(r, j) / L(j, j)
// there in place of L below each diagonal instead of a copy of its own, and
// leaves R's so; over each supernodal column, once swept, it writes that lower
// column of Σ and keeps none besides. kKeep reads them only.
enum class FactorValues { kKeep, kOverwrite };

// Storage that holds every lower column of Σ for the whole sweep, the caller's:
// column j's count(j) values (Σ(j, j), then Σ at the rows of factor column j)
// from at[j] on, `entries` doubles in all. Later columns read each where the
// sweep wrote it, so no column is kept besides. `at` must outlive the object.
// overFactor: the storage is the factor's own values, so the sweep's blocks are
// all it holds besides, and they are kept within half the factor's size.
struct PlacedColumns {
    const std::uint64_t* at = nullptr;
    std::uint64_t entries = 0;
    bool overFactor = false;
};

class SelectedEntries {
public:
    SelectedEntries(const CscView& R, const CscView& S, const CscView* V, const CscView* T,
                    unsigned threads = 1, FactorValues values = FactorValues::kKeep,
                    PlacedColumns placed = {});
    SelectedEntries(const SupernodalView& L, const CscView* T, unsigned threads = 1,
                    FactorValues values = FactorValues::kKeep);
    ~SelectedEntries();
    SelectedEntries(const SelectedEntries&) = delete;
    SelectedEntries& operator=(const SelectedEntries&) = delete;

    // n for the diagonal, else T's stored entries.
    std::uint64_t valueCount() const;

    // values[j] = Σ(j, j), or values[k] = Σ at T's k-th stored position; once
    // for each set of the factor's values, and cannot fail.
    void fill(double* values) noexcept;

    // In place of the other fill, whatever T: every lower column of Σ on the
    // factor's pattern, each handed to sink once it is final, by the worker that
    // finished it.
    void fill(LowerColumnSink& sink) noexcept;

    // For an object made with PlacedColumns, in place of the others: every lower
    // column of Σ into storage where they place it.
    void fillPlaced(double* storage) noexcept;

    // New values of the factor in the arrays that the object reads in place (R's
    // own, lent with kOverwrite, its pattern S's), its pattern the same: the plan is
    // kept, and fill runs again with the bits of a new object on those values.
    // Only for a factor read in place and lent. Throws only std::bad_alloc.
    void renew();

    // What each worker of the sweep did, once fill has run; the calling thread
    // first. One worker only when the sweep has a single run.
    const std::vector<ThreadWork>& threadWork() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Both steps into a fresh vector. Throw InversionError.
std::vector<double> computeSelectedDiagonal(const CscView& R, const CscView& S, const CscView* V,
                                            unsigned threads = 1);
std::vector<double> computeSelectedOnPattern(const CscView& R, const CscView& S, const CscView* V,
                                             const CscView& T, unsigned threads = 1);
std::vector<double> computeSelectedDiagonal(const SupernodalView& L, unsigned threads = 1,
                                            FactorValues values = FactorValues::kKeep);
std::vector<double> computeSelectedOnPattern(const SupernodalView& L, const CscView& T,
                                             unsigned threads = 1,
                                             FactorValues values = FactorValues::kKeep);

// n columns as two arrays: column j's rows and values at positions start[j] …
// start[j + 1] − 1, rows ascending.
struct SplitColumns {
    std::vector<std::uint64_t> start;
    std::unique_ptr<std::uint64_t[]> rows;
    std::unique_ptr<double[]> values;

    std::uint64_t columnCount() const { return start.empty() ? 0 : start.size() - 1; }
    std::uint64_t entryCount() const { return start.empty() ? 0 : start.back(); }
    std::uint64_t size(std::uint64_t j) const { return start[j + 1] - start[j]; }
};

// Both steps into fresh arrays of the kernel's own, left untouched until the sweep
// writes them, as a host's new matrix is. Throws InversionError.
SplitColumns computeSelectedInverseArrays(const CscView& R, const CscView& S, const CscView* V,
                                          unsigned threads = 1);

// The same as entries of one block. Throws InversionError.
SparseColumns computeSelectedInverse(const CscView& R, const CscView& S, const CscView* V,
                                     unsigned threads = 1);

}  // namespace pelkrand
