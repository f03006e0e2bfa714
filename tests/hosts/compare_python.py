"""The Python side of the cross-host check: pelkrand.takahashi on the factors that
write_factors.R wrote, compared bit for bit with the R package's results.
takahashi(L, L) is Σ of P A P^T; Σ[q][:, q] with q the inverse of perm puts it in
A's order, as selected_inverse returns it. Prints one line a problem and fails on
the first difference.

    python compare_python.py OUT_DIR
"""

import pathlib
import sys

import numpy as np
import scipy.sparse as sp

import pelkrand


def read_sparse(path):
    raw = path.read_bytes()
    rows, cols, nnz = np.frombuffer(raw, "<i4", 3)
    indices = np.frombuffer(raw, "<i4", cols + 1 + nnz, 12)
    values = np.frombuffer(raw, "<f8", nnz, 12 + 4 * (cols + 1 + nnz))
    return sp.csc_matrix((values, indices[cols + 1:], indices[:cols + 1]), shape=(rows, cols))


def same_bits(X, Y):
    """Dense arrays (a stored zero or -0 kept as it is) with the same bits."""
    X, Y = X.toarray(), Y.toarray()
    return X.shape == Y.shape and np.array_equal(X.view(np.uint64), Y.view(np.uint64))


def main():
    out = pathlib.Path(sys.argv[1])
    for at in sorted(p for p in out.iterdir() if p.is_dir()):
        L = read_sparse(at / "L.bin")
        V = read_sparse(at / "V.bin")
        perm = np.fromfile(at / "perm.bin", "<i4")
        q = np.argsort(perm)
        lower = pelkrand.takahashi(L, L)
        checks = {"lower": lower, "upper": pelkrand.takahashi(L.T.tocsc(), L.T.tocsc()),
                  "trailing": pelkrand.takahashi(L, L, V), "selected": lower[q][:, q]}
        for name, result in checks.items():
            if not same_bits(result, read_sparse(at / f"{name}.bin")):
                sys.exit(f"compare_python: {at.name}: pelkrand (Python) and the R package differ in {name}")
        print(f"{at.name}: n = {L.shape[0]}, lower, upper, trailing and selected identical bit for bit")


if __name__ == "__main__":
    main()
