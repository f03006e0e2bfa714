function v = marginalVariances(A, varargin)
%MARGINALVARIANCES diag(inv(A)) for a sparse symmetric positive definite matrix.
%   v = MARGINALVARIANCES(A) returns the column vector v with v(i) = inv(A)(i,i),
%   the marginal variances of a Gaussian with precision matrix A, in A's own
%   order. The values are bit for bit those of diag(selectedInverse(A)), but
%   the sweep keeps only the entries of inv(A) that later columns still read
%   (along the current path of the factor's elimination tree), not inv(A) on
%   the factor's whole pattern: beyond the factor it needs a fraction of the
%   factor's own size, so variances can be had for problems whose selected
%   inverse would not fit in memory.
%
%   It is full(diag(selectedInverse(A, 'Pattern', 'diagonal'))): the factor
%   [L, p, q] = chol(A, 'lower', 'vector'), L*L' = A(q,q), and the module
%   called as PELKRANDORDERED(L, q, speye(n)).
%
%   v = MARGINALVARIANCES(L, q) takes that factor and permutation from the
%   caller, as SELECTEDINVERSE(L, q) does: the same v, bit for bit.
%
%   v = MARGINALVARIANCES(A, 'Threads', K) runs the sweep on K threads, as
%   SELECTEDINVERSE takes them (its default too): each holds its own path of
%   the factor's tree, and every K gives the same bits.
%
%   Example
%     k = 50;  e = ones(k, 1);
%     T = spdiags([-e 2*e -e], -1:1, k, k);
%     A = kron(speye(k), T) + kron(T, speye(k)) + 0.1*speye(k^2);   % 2-D grid
%     v = marginalVariances(A);
%     e1 = zeros(k^2, 1);  e1(1) = 1;
%     x = A \ e1;                    % column 1 of inv(A) by a direct solve
%     abs(v(1) - x(1)) / v(1)        % of the order of eps
%
%   Errors: as SELECTEDINVERSE.
%
%   See also SELECTEDINVERSE, PELKRANDORDERED, CHOL.

factor = {};  % q, after L
options = varargin;
if nargin >= 2 && ~ischar(varargin{1})
  factor = varargin(1);
  options(1) = [];
end
if nargin < 1 || nargout > 1 || ~(isempty(options) || (numel(options) == 2 && ischar(options{1}) && ...
                                                       strcmpi(options{1}, 'Threads')))
  error('marginalVariances:usage', ...
        'marginalVariances: call as v = marginalVariances(A) or marginalVariances(L, q), with ''Threads'', K after either.');
end
v = full(diag(selectedInverse(A, factor{:}, 'Pattern', 'diagonal', options{:})));
end
