"""The package's functions: argument checks and conversions around pelkrand._core."""

import numbers
import os

import numpy as np
import scipy.sparse

from . import _core
from ._blas_threads import factor_blas_threads

PelkrandError = _core.PelkrandError

_ORDERINGS = ("amd", "metis", "natural")

_DENSE_A = ("A must be a scipy.sparse matrix or array; convert a dense array with "
            "scipy.sparse.csc_array(A)")


def _is_sparse_array(M):
    """True for SciPy's sparse arrays (csc_array, ...), False for sparse matrices."""
    sparray = getattr(scipy.sparse, "sparray", None)
    if sparray is not None:
        return isinstance(M, sparray)
    return bool(getattr(M, "_is_array", False))  # SciPy before 1.11


def _csc_result(arrays, n, like):
    """The (data, indices, indptr) triple as an n x n CSC of the kind of `like`.

    The arrays are taken as they are: rows ascend in every column and every stored
    position stays, zeros included.
    """
    data, indices, indptr = arrays
    kind = scipy.sparse.csc_array if _is_sparse_array(like) else scipy.sparse.csc_matrix
    return kind((data, indices, indptr), shape=(n, n), copy=False)


def _canonical(M, formats):
    """M in one of `formats` (else CSC), rows sorted and duplicates summed.

    A copy is made only when M is not already in that form; M is never changed.
    """
    if M.format not in formats:
        M = M.tocsc()
    if not M.has_canonical_format:
        M = M.copy()
        M.sum_duplicates()
    return M


def _index_arrays(M):
    indptr, indices = M.indptr, M.indices
    if indptr.dtype != indices.dtype or indptr.dtype not in (np.int32, np.int64):
        indptr, indices = indptr.astype(np.int64), indices.astype(np.int64)
    return np.ascontiguousarray(indptr), np.ascontiguousarray(indices)


def _cores():
    """The cores this process may run on: its affinity mask where the system has one."""
    if hasattr(os, "sched_getaffinity"):
        return len(os.sched_getaffinity(0))
    return os.cpu_count() or 1


def _worker_count(workers):
    """The kernel's thread count for `workers`, in SciPy's convention.

    None or -1 means every core this process may run on; a positive k means k;
    a negative -k wraps around, every core but k - 1 of them.
    """
    if workers is None:
        workers = -1
    if isinstance(workers, bool) or not isinstance(workers, numbers.Integral):
        raise TypeError(f"workers must be an integer or None, not {workers!r}")
    workers = int(workers)
    if workers > 0:
        return min(workers, 2**16)
    count = _cores() + 1 + workers
    if workers == 0 or count <= 0:
        raise ValueError(f"workers value out of range; got {workers}, must not be less "
                         f"than {-_cores()} nor 0")
    return count


def _spd_operand(A, ordering, formats=("csc", "csr")):
    """A as canonical float64 arrays of one of `formats` and the ordering's name, checked.

    A symmetric matrix's CSR arrays are its CSC arrays: CSR input goes as it is,
    as the CSC form of A.T, and the exact symmetry check covers both.
    """
    if not scipy.sparse.issparse(A):
        raise TypeError(_DENSE_A)
    if np.issubdtype(A.dtype, np.complexfloating):
        raise TypeError("A must be real, not complex")
    if not (np.issubdtype(A.dtype, np.number) or A.dtype == np.bool_):
        raise TypeError(f"A must have a real numeric dtype, not {A.dtype}")
    if A.shape[0] != A.shape[1]:
        raise ValueError(f"A must be square, not of shape {A.shape[0]} x {A.shape[1]}")
    if not isinstance(ordering, str) or ordering.lower() not in _ORDERINGS:
        raise ValueError(f"ordering must be 'amd', 'metis' or 'natural', not {ordering!r}")
    M = _canonical(A, formats)
    if M.dtype != np.float64:
        M = M.astype(np.float64)
    indptr, indices = _index_arrays(M)
    return M, indptr, indices, np.ascontiguousarray(M.data), ordering.lower()


_PATTERNS = ("factor", "A")


def selected_inverse(A, ordering="amd", workers=None, *, pattern="factor"):
    """Entries of inv(A) on the pattern of A's sparse Cholesky factor, or on A's own.

    CHOLMOD orders A to reduce fill and factors it, P A P^T = L L^T; the
    backward Takahashi recursions then give Sigma = inv(A) at every position of
    L's pattern and its mirror, without forming the dense inverse. That pattern
    holds A's own, so the result has inv(A) wherever A has an entry. With
    pattern="A" only those entries are returned, as tr(inv(A) dA) needs them,
    by a sweep that keeps only what later columns read: far less memory than
    the factor's whole pattern, the same bits at every entry.

    Parameters
    ----------
    A : scipy.sparse matrix or array, shape (n, n)
        Symmetric positive definite, both triangles stored, in any sparse format.
        Real dtypes are converted to float64.
    ordering : {"amd", "metis", "natural"}, optional
        CHOLMOD's fill-reducing ordering: approximate minimum degree (default),
        METIS nested dissection, or A's own order.
    workers : int, optional
        Threads of the recursions, as in SciPy: None (default) or -1 uses every
        core this process may run on (its affinity mask), a negative value wraps
        around (-2: all but one), k > 0 uses k. The result's bits do not depend
        on it. With pattern="A" each thread of the sweep that keeps only what
        later columns read holds its own path of the factor's tree.
    pattern : {"factor", "A"}, optional, keyword only
        Where Z holds inv(A): the factor's pattern with its mirror (default),
        or exactly the positions A stores.

    Returns
    -------
    Z : scipy.sparse.csc_array or csc_matrix, shape (n, n)
        Symmetric (on pattern="A", A's own stored positions, symmetric or not),
        in A's own row and column order, rows ascending within each column.
        Every position of the pattern is stored, zeros included. A csc_array
        for a sparse array A, a csc_matrix for a sparse matrix.

    Raises
    ------
    TypeError
        A is not a scipy.sparse matrix or array, or is complex.
    ValueError
        A is not square, not exactly symmetric, the ordering or the pattern is
        unknown, or workers is 0 or below minus the number of cores.
    numpy.linalg.LinAlgError
        A is not positive definite; the message names the column where the
        factorisation failed.
    PelkrandError
        pattern="A" and A stores a position above the diagonal whose mirror it
        does not store: CHOLMOD factors A's lower triangle, so that position
        lies outside the factor's pattern.

    See Also
    --------
    marginal_variances : only diag(inv(A)), with less memory.
    takahashi : the same recursions on a factor given by the caller.

    Notes
    -----
    Every entry on the factor's pattern is exact to rounding. Results are
    bit for bit reproducible: the same A and ordering give the same bits on
    every call, from any thread and for every value of workers. The GIL is
    released while CHOLMOD and the recursions run. CHOLMOD factors A with 4 BLAS
    threads, whatever the caller's setting (restored afterwards) and whatever
    workers says: the factor's last bits depend on that count, and a thread per
    core made the factorisation several times slower. CHOLMOD's own OpenMP
    regions run on the calling thread alone: beside the BLAS threads on a few
    cores, they made it 25 times slower. The recursions' threads start once the
    factorisation is done.

    Examples
    --------
    >>> import numpy as np, scipy.sparse as sp
    >>> import pelkrand
    >>> T = sp.diags([-1.0, 2.0, -1.0], [-1, 0, 1], shape=(4, 4), format="csc")
    >>> Z = pelkrand.selected_inverse(T)
    >>> bool(np.allclose(Z.toarray(), np.linalg.inv(T.toarray()) * (Z.toarray() != 0)))
    True
    """
    if not isinstance(pattern, str) or pattern not in _PATTERNS:
        raise ValueError(f"pattern must be 'factor' or 'A', not {pattern!r}")
    M, indptr, indices, data, order = _spd_operand(A, ordering, _formats(pattern))
    call = getattr(_core, _INVERSE_CALLS[pattern])
    return _inverse(A, M, indptr, indices, data, workers, pattern,
                    lambda n, p, i, x, threads: call(n, p, i, x, order, threads))


# The extension's call for each pattern, in _core and on a kept analysis.
_INVERSE_CALLS = {"factor": "selected_inverse", "A": "selected_inverse_on_pattern"}


def _inverse(A, M, indptr, indices, data, workers, pattern, call):
    """selected_inverse's result for M, A's canonical form, from
    call(n, indptr, indices, data, threads): on pattern="A" the values in the
    order of M's arrays, else the (data, indices, indptr) of Z."""
    n = M.shape[0]
    if n == 0:
        return _csc_result((np.zeros(0), np.zeros(0, np.int32), np.zeros(1, np.int32)), 0, A)
    threads = _worker_count(workers)
    with factor_blas_threads():
        arrays = call(n, indptr, indices, data, threads)
    if pattern == "A":
        arrays = (arrays, indices.copy(), indptr.copy())
    return _csc_result(arrays, n, A)


def marginal_variances(A, ordering="amd", workers=None):
    """The diagonal of inv(A): marginal variances of a Gaussian with precision A.

    The same recursions as selected_inverse, bit for bit on the diagonal, by a
    sweep that keeps only what later columns read: beyond CHOLMOD's factor it
    needs a fraction of the factor's size, not the factor's whole pattern of
    inv(A), so that problems whose selected inverse would not fit in memory
    still get their variances. The sweep reads CHOLMOD's supernodal factor
    where it lies, with no second copy of L.

    Parameters
    ----------
    A : scipy.sparse matrix or array, shape (n, n)
        Symmetric positive definite, both triangles stored, in any sparse format.
        Real dtypes are converted to float64.
    ordering : {"amd", "metis", "natural"}, optional
        CHOLMOD's fill-reducing ordering, as for selected_inverse.
    workers : int, optional
        Threads of the sweep, as for selected_inverse; the bits do not
        depend on the count. The further threads hold blocks of their own,
        together at most 6 bytes per factor entry (half the factor's size),
        so workers=1 takes least memory.

    Returns
    -------
    v : numpy.ndarray of float64, shape (n,)
        v[i] = inv(A)[i, i], in A's own order.

    Raises
    ------
    TypeError, ValueError, numpy.linalg.LinAlgError
        As selected_inverse.

    See Also
    --------
    selected_inverse : every entry of inv(A) on the factor's pattern.

    Examples
    --------
    >>> import scipy.sparse as sp
    >>> import pelkrand
    >>> T = sp.diags([-1.0, 2.0, -1.0], [-1, 0, 1], shape=(3, 3))
    >>> pelkrand.marginal_variances(T)
    array([0.75, 1.  , 0.75])
    """
    M, indptr, indices, data, order = _spd_operand(A, ordering)
    return _variances(M, indptr, indices, data, workers,
                      lambda n, p, i, x, threads: _core.marginal_variances(n, p, i, x, order, threads))


def _variances(M, indptr, indices, data, workers, call):
    """marginal_variances' result for M, A's canonical form, from
    call(n, indptr, indices, data, threads)."""
    n = M.shape[0]
    if n == 0:
        return np.zeros(0)
    threads = _worker_count(workers)
    with factor_blas_threads():
        return call(n, indptr, indices, data, threads)


def analyze(A, ordering="amd", *, pattern="factor"):
    """CHOLMOD's ordering and symbolic analysis of A's pattern, kept for new values.

    For a loop over values on one pattern (a hyperparameter search, a Laplace
    approximation, EM, a smoother with changing noise): the ordering and the
    symbolic analysis are done once, here; each call of the object's methods
    then factors its A numerically and runs the recursions, with the bits of
    the one-shot call on the same A. With pattern="factor", the first
    selected_inverse call also keeps its plan (the factor's pattern on the
    fill, the sweep's plan, the result's pattern, where each value goes in it
    and room for the lower columns of inv(A), about 40 bytes for each entry of
    the factor) for the calls after it
    with the same workers, which then only factor, sweep and write the values.

    Parameters
    ----------
    A : scipy.sparse matrix or array, shape (n, n)
        Exactly symmetric, as for selected_inverse; only its pattern is kept,
        and its values need not be positive definite.
    ordering : {"amd", "metis", "natural"}, optional
        CHOLMOD's fill-reducing ordering, as for selected_inverse.
    pattern : {"factor", "A"}, optional, keyword only
        Where the object's selected_inverse holds inv(A), as for selected_inverse.

    Returns
    -------
    Analysis
        With methods selected_inverse(A, workers=None) and
        marginal_variances(A, workers=None). Its methods may be called from
        several threads at once: each call factors a copy of the analysis, and
        one call at a time uses the kept plan (the others make their own), with
        the same bits.

    Raises
    ------
    TypeError, ValueError, numpy.linalg.LinAlgError
        As selected_inverse.

    Examples
    --------
    >>> import scipy.sparse as sp
    >>> import pelkrand
    >>> T = sp.diags([-1.0, 2.0, -1.0], [-1, 0, 1], shape=(3, 3), format="csc")
    >>> inv = pelkrand.analyze(T)
    >>> for s in (0.0, 1.0):
    ...     print(inv.marginal_variances(T + s * sp.identity(3)))
    [0.75 1.   0.75]
    [0.38095238 0.42857143 0.38095238]
    """
    return Analysis(A, ordering, pattern)


class Analysis:
    """A's pattern analysed once by CHOLMOD, for calls on new values: see analyze.

    Attributes
    ----------
    shape : (int, int)
    ordering : str
    pattern : str
    """

    def __init__(self, A, ordering, pattern):
        if not isinstance(pattern, str) or pattern not in _PATTERNS:
            raise ValueError(f"pattern must be 'factor' or 'A', not {pattern!r}")
        M, indptr, indices, data, order = _spd_operand(A, ordering, _formats(pattern))
        self.shape = M.shape
        self.ordering = order
        self.pattern = pattern
        self._analysis = (_core.Analysis(M.shape[0], indptr, indices, data, order)
                          if M.shape[0] > 0 else None)

    def __repr__(self):
        return (f"<pelkrand.Analysis of a {self.shape[0]} x {self.shape[1]} pattern, "
                f"ordering={self.ordering!r}, pattern={self.pattern!r}>")

    def _operand(self, A, formats):
        M, indptr, indices, data, _ = _spd_operand(A, self.ordering, formats)
        if M.shape != self.shape:
            raise ValueError(f"A's pattern is not the analysed one: A is {M.shape[0]} x "
                             f"{M.shape[1]}, not {self.shape[0]} x {self.shape[1]}")
        return M, indptr, indices, data

    def selected_inverse(self, A, workers=None):
        """As pelkrand.selected_inverse(A, ordering, workers, pattern=pattern) for
        this object's ordering and pattern, with the same bits; A must store
        exactly the analysed pattern, else ValueError names the first difference."""
        M, indptr, indices, data = self._operand(A, _formats(self.pattern))
        # None for an empty pattern, which needs no call.
        call = getattr(self._analysis, _INVERSE_CALLS[self.pattern], None)
        return _inverse(A, M, indptr, indices, data, workers, self.pattern, call)

    def marginal_variances(self, A, workers=None):
        """As pelkrand.marginal_variances(A, ordering, workers) for this object's
        ordering, with the same bits; A must store exactly the analysed pattern."""
        M, indptr, indices, data = self._operand(A, _formats("factor"))
        return _variances(M, indptr, indices, data, workers,
                          getattr(self._analysis, "marginal_variances", None))


def _formats(pattern):
    """The formats whose arrays a call takes as they are: with pattern="A" the
    values come back in the order of A's CSC arrays."""
    return ("csc",) if pattern == "A" else ("csc", "csr")


def _direct_operand(M):
    """(rows, cols, indptr, indices, data) of a sparse float64 M in canonical CSC;
    None for anything else, which the module's call refuses with its message."""
    if not (scipy.sparse.issparse(M) and M.dtype == np.float64):
        return None
    C = _canonical(M, ("csc",))
    indptr, indices = _index_arrays(C)
    return (C.shape[0], C.shape[1], indptr, indices, np.ascontiguousarray(C.data))


def takahashi(R, S, V=None):
    """Sigma = inv(A) on the symmetric pattern of S, from the Cholesky factor R of A.

    The module's own interface, as ``Pelkrand(R, S, V)`` in MATLAB and Octave:
    the same checks and messages, the same kernel, the same bits.

    Parameters
    ----------
    R : scipy.sparse matrix or array of float64, shape (n, n)
        The factor in lower (A = R R^T) or upper (A = R^T R) form. The form is
        taken from the last column: one stored entry means lower.
    S : scipy.sparse matrix or array of float64, shape (n, n)
        Triangular, of R's form; its pattern P (stored positions, values unused)
        and its mirror are where Sigma is computed. S = R gives every entry
        exactly when R's pattern holds the factor's fill.
    V : scipy.sparse matrix or array of float64, shape (m, m), optional
        The trailing block: the last m rows and columns of Sigma are taken from
        V's lower triangle on P, and the leading ones computed from them. A V
        with more columns than R, or with no elements, has no effect.

    Returns
    -------
    Z : scipy.sparse.csc_array or csc_matrix, shape (n, n)
        Symmetric, every position of P and its mirror stored (zeros included),
        rows ascending within each column. A csc_array when R is a sparse array,
        else a csc_matrix.

    Raises
    ------
    PelkrandError
        A subclass of ValueError, with the module's fixed messages: an argument
        not a sparse float64 matrix with elements ("First argument should be a
        sparse, double matrix." and likewise "Second" and "Third"), sizes
        ("R-matrix should be square", "S-matrix should be of same size as
        R-matrix", "V-matrix should be square"), empty last columns ("R-matrix
        has an empty last row.", "S-matrix has an empty last row.") and the
        kernel's own checks ("R-matrix is not lower triangular.", "V-matrix has
        zeros on the diagonal", ...).

    Notes
    -----
    Inputs in any sparse format are taken as CSC with sorted rows and summed
    duplicates (copied when not already so); stored zeros belong to the
    pattern. The inputs are never changed. The lower and the upper form of
    the same factor give identical bits. The GIL is released while the
    recursions run.

    Examples
    --------
    >>> import numpy as np, scipy.sparse as sp
    >>> import pelkrand
    >>> A = np.array([[4.0, 2.0], [2.0, 3.0]])
    >>> L = sp.csc_array(np.linalg.cholesky(A))
    >>> Z = pelkrand.takahashi(L, L)
    >>> bool(np.allclose(Z.toarray(), np.linalg.inv(A)))
    True
    """
    arguments = [_direct_operand(R), _direct_operand(S)]
    if V is not None:
        arguments.append(_direct_operand(V))
    return _csc_result(_core.takahashi(arguments), R.shape[1], R)
