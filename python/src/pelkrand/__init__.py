"""Selected inversion of sparse symmetric positive definite matrices.

Entries of Sigma = inv(A) on the pattern of A's sparse Cholesky factor, by the
backward Takahashi recursions, without forming the dense inverse:

- selected_inverse(A): inv(A) on the fill-reducing factor's pattern, in A's order;
- marginal_variances(A): diag(inv(A)) alone;
- analyze(A): the ordering and symbolic analysis of A's pattern kept, for both
  of the above on new values in a loop;
- takahashi(R, S, V): the recursions on a factor R and pattern S of your own,
  as the MATLAB/Octave module Pelkrand(R, S, V), bit for bit.

CHOLMOD orders and factors A; the kernel is the one the MEX module runs.
"""

from importlib.metadata import PackageNotFoundError, version as _version

from ._api import Analysis, PelkrandError, analyze, marginal_variances, selected_inverse, takahashi

PelkrandError.__module__ = __name__
PelkrandError.__doc__ = """A failure with one of the module's fixed messages (a ValueError).

Raised by takahashi for the checks it shares with the MEX module's gateway and
for the kernel's own checks, with the same text as Pelkrand(R, S, V) reports.
"""

try:
    __version__ = _version("pelkrand")
except PackageNotFoundError:  # imported from a build tree
    __version__ = "unknown"

__all__ = ["Analysis", "PelkrandError", "analyze", "marginal_variances", "selected_inverse", "takahashi"]
