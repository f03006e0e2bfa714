function varargout = Pelkrand(varargin)
%PELKRAND Selected entries of the inverse of a sparse SPD matrix from its Cholesky factor.
%   Z = PELKRAND(R, S) returns, for the sparse symmetric positive definite
%   matrix A with Cholesky factor R, the entries of inv(A) at every position
%   of the pattern of S and at its mirror image. No other entry of inv(A) is
%   formed, so memory follows the size of the pattern, not n^2.
%
%   Z = PELKRAND(R, S, V) takes the trailing block of the result from the
%   sparse matrix V (see "Trailing block" below). Z = PELKRAND(R, S, []) is
%   the same as PELKRAND(R, S): a third argument that is not a nonempty real
%   sparse double matrix means that there is no V.
%
%   Z = PELKRAND(R, S, V, X) also accepts a real double scalar X, which is
%   checked and otherwise not used.
%
%   Arguments
%     R  Sparse real double n-by-n Cholesky factor of A, in either form:
%          lower triangular, A = R*R'   (R = chol(A, 'lower')), or
%          upper triangular, A = R'*R   (R = chol(A)).
%        The form is decided from the last column of R alone: if it stores
%        exactly one entry (the diagonal), R is read as lower triangular;
%        otherwise as upper triangular. A lower factor is therefore always
%        read correctly, while an upper factor whose last column holds only
%        its diagonal (A's last row and column decouple) is read as lower
%        and rejected; pass R' for such a factor.
%     S  Sparse real double n-by-n matrix, triangular in the same form as R,
%        whose pattern names the wanted entries; its values are never read.
%        S = R asks for inv(A) on the factor's own pattern (the usual
%        choice); S = tril(sparse(ones(n))) with a lower R (or triu with an
%        upper R) asks for all of inv(A). Values of R at positions that S
%        lacks are not used.
%
%   Result
%     Z  Sparse real double n-by-n symmetric matrix with an entry stored at
%        every position of pattern(S) and pattern(S)', zeros included, and
%        nowhere else. Without V, and when the pattern of S contains the
%        pattern of R with all its fill (S = R for a factor from CHOL, or a
%        full triangle), every entry equals the entry of inv(A) up to
%        rounding. Positions that the recursion needs but S lacks count as
%        zero, and the result then differs from inv(A). Lower and upper
%        forms of the same factor give bit-identical results.
%
%   Trailing block
%     With V of size m-by-m (m <= n), the last m rows and columns of Z are
%     taken from V instead of being computed, and the leading ones are
%     computed from them. With a = 1:n-m, b = n-m+1:n and a full pattern:
%       Z(b,b) = V
%       Z(a,b) = -inv(A(a,a)) * A(a,b) * V
%       Z(a,a) = inv(A(a,a)) + inv(A(a,a)) * A(a,b) * V * A(b,a) * inv(A(a,a))
%     that is, the covariance of the leading block when the trailing block
%     has covariance V. Only the entries of V on and below its diagonal are
%     read, at positions of the pattern; every diagonal entry of V must be
%     stored. A V larger than A has no effect.
%
%   Example
%     n = 6;  e = ones(n, 1);
%     A = spdiags([-e 4*e -e], -1:1, n, n);   % tridiagonal SPD matrix
%     R = chol(A);                            % upper factor, A = R'*R
%     Z = Pelkrand(R, R);                     % inv(A) on the tridiagonal
%     full(diag(Z))'                          % marginal variances
%     norm(Z - inv(full(A)) .* spones(Z), 1)  % of the order of eps
%
%   Errors (MATLAB shows the message as it stands, Octave puts "Pelkrand: "
%   in front of it)
%     Function returns ONE value.
%         more than one output requested
%     At least two arguments are required: the R-matrix and the S-matrix.
%     First argument should be a sparse, double matrix.
%     Second argument should be a sparse, double matrix.
%         R or S is full, logical, complex or empty
%     Fourth argument should be a real scalar.
%         X is not a single real double value
%     R-matrix should be square
%     S-matrix should be of same size as R-matrix
%     V-matrix should be square
%     R-matrix has an empty last row.
%     S-matrix has an empty last row.
%         the last column of R (of S) stores no entry
%     R-matrix is not lower triangular.     R-matrix is not upper triangular.
%     S-matrix is not lower triangular.     S-matrix is not upper triangular.
%         R or S does not fit the form decided from R's last column (S in
%         the other form, an upper R whose last column holds only its
%         diagonal), or a column of R or S lacks its diagonal entry
%     V-matrix has zeros on the diagonal
%         a column of V taken into the result stores no diagonal entry
%
%   PELKRAND is a compiled MEX function; this file supplies its help text.
%
%   See also SELECTEDINVERSE, CHOL, INV.

error('Pelkrand:noModule', ...
      'The compiled module Pelkrand.%s was not found beside Pelkrand.m.', mexext);
