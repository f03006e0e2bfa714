function varargout = PelkrandOrdered(varargin)
%PELKRANDORDERED Entries of inv(A) in A's own order from a permuted lower Cholesky factor.
%   Z = PELKRANDORDERED(L, q) takes the lower Cholesky factor L and the
%   permutation q of a sparse symmetric positive definite matrix A, such that
%   L*L' = A(q,q), as [L, p, q] = chol(A, 'lower', 'vector') returns them,
%   and returns inv(A), in A's own row and column order, at every position of
%   the pattern of L and of its mirror image, mapped back through q. It gives
%   the same matrix, bit for bit, as
%       Zp = Pelkrand(L, L, []);  iq(q) = 1:n;  Z = Zp(iq, iq);
%   but moves every entry to its place in one pass of compiled code as the
%   result is written, instead of permuting a finished result in the host.
%
%   Z = PELKRANDORDERED(L, q, S) returns inv(A) at the positions S stores
%   only, with S's pattern: S = A gives inv(A) on A's own pattern, S =
%   speye(n) its diagonal. Every position of S must lie in the pattern of L
%   and its mirror mapped back through q (A's own do). The sweep then keeps
%   only the entries of inv(A) that later columns still read, not inv(A) on
%   the whole pattern, and every entry has the bits of PELKRANDORDERED(L, q).
%
%   Z = PELKRANDORDERED(L, q, K) runs the recursions on K threads, and
%   Z = PELKRANDORDERED(L, q, S, K) takes both; K is 1 when not given. Every K
%   gives the same bits; the threads have all stopped when Z is returned. With
%   S each thread of the sweep holds its own path of the factor's tree.
%
%   Arguments
%     L  Sparse real double n-by-n lower triangular factor, every diagonal
%        entry stored (chol's lower factor is).
%     q  Real double vector of n entries holding each of 1:n once (chol's
%        'vector' permutation), row or column.
%     S  (optional) Sparse real double n-by-n matrix: its pattern selects the
%        entries, its values are not read.
%     K  (optional) Real double scalar, a whole number of threads from 1 to
%        1024. A sparse third argument is S, a full one K.
%
%   Result
%     Z  Sparse real double n-by-n symmetric matrix: Z(q,q) holds inv(A(q,q))
%        on the pattern of L + L', zeros included, rows ascending in every
%        column. That pattern contains A's, so diag(Z) is diag(inv(A)).
%
%   Example
%     k = 20;  e = ones(k, 1);
%     T = spdiags([-e 2*e -e], -1:1, k, k);
%     A = kron(speye(k), T) + kron(T, speye(k)) + 0.1*speye(k^2);
%     [L, p, q] = chol(A, 'lower', 'vector');   % L*L' = A(q,q)
%     Z = PelkrandOrdered(L, q);                 % inv(A) in A's own order
%     v = full(diag(Z));                         % marginal variances
%     e1 = zeros(k^2, 1);  e1(1) = 1;
%     x = A \ e1;                                % column 1 of inv(A) by a direct solve
%     abs(v(1) - x(1)) / v(1)                    % of the order of eps
%
%   Errors (MATLAB shows the message as it stands, Octave puts
%   "PelkrandOrdered: " in front of it)
%     Function returns ONE value.
%     Two arguments are required: the L-matrix and the permutation q.
%     Options after the thread count are not supported: call as PelkrandOrdered(L, q, [S,] threads).
%     First argument should be a sparse, double matrix.
%         L is full, logical, complex or empty
%     Second argument should be a real double vector.
%         q is sparse, complex, not double, or not a vector
%     L-matrix should be square
%     q should have one entry for each column of L
%     q should hold each of 1:n once
%         an entry that is not an integer in 1:n, or one repeated
%     Third argument should be a sparse, double matrix or a whole number of threads from 1 to 1024.
%         with three arguments: neither S nor K
%     Third argument should be a sparse, double matrix.
%         with four: S is not
%     Fourth argument should be a whole number of threads from 1 to 1024.
%     S-matrix should be of same size as L-matrix
%     The factor is not in lower CSC form with each column's diagonal first
%     and rows ascending.
%         an entry above the diagonal, or a column lacking its diagonal
%     The selected pattern has an entry outside the lower triangle of the
%     factor's pattern.
%         S stores a position that the pattern of L + L' (through q) lacks
%
%   PELKRANDORDERED is a compiled MEX function; this file supplies its help text.
%
%   See also SELECTEDINVERSE, PELKRAND, CHOL.

error('PelkrandOrdered:noModule', ...
      'The compiled module PelkrandOrdered.%s was not found beside PelkrandOrdered.m.', mexext);
