function Z = selectedInverse(A, varargin)
%SELECTEDINVERSE Entries of inv(A) on the pattern of A's sparse Cholesky factor.
%   Z = SELECTEDINVERSE(A) returns, for a sparse symmetric positive definite
%   matrix A, the sparse symmetric matrix Z that holds inv(A) at every
%   position of the pattern of A's fill-reducing Cholesky factor and of its
%   mirror image. That pattern contains the pattern of A, so Z has inv(A)
%   wherever A has an entry; in particular diag(Z) is diag(inv(A)), the
%   marginal variances of a Gaussian with precision matrix A. Z is in A's
%   own row and column order.
%
%   The factor is [L, p, q] = chol(A, 'lower', 'vector'), so that
%   L*L' = A(q,q); PELKRANDORDERED computes inv(A(q,q)) on the pattern of L
%   and writes each entry in A's order, so that Z(q,q) = inv(A(q,q)) there.
%   Memory follows the size of the factor; inv(A) itself, a dense matrix, is
%   never formed.
%
%   Z = SELECTEDINVERSE(A, 'Threads', K) runs the recursions on K threads, a
%   whole number from 1 to 1024; by default maxNumCompThreads in MATLAB and
%   nproc in Octave. Every K gives the same bits. The threads start after
%   chol has returned, and have all stopped when Z is returned.
%
%   Example
%     k = 50;  e = ones(k, 1);
%     T = spdiags([-e 2*e -e], -1:1, k, k);
%     A = kron(speye(k), T) + kron(T, speye(k)) + 0.1*speye(k^2);   % 2-D grid
%     Z = selectedInverse(A);
%     v = full(diag(Z));             % marginal variances
%     e1 = zeros(k^2, 1);  e1(1) = 1;
%     x = A \ e1;                    % column 1 of inv(A) by a direct solve
%     abs(v(1) - x(1)) / v(1)        % of the order of eps
%
%   Errors
%     A must be a sparse, real, double matrix (use sparse(A)).
%     A must be square.
%     A must be symmetric.           (exact symmetry: A and A' are compared)
%     A is not positive definite.    (chol fails)
%     'Threads' must be a whole number from 1 to 1024.
%
%   See also PELKRANDORDERED, PELKRAND, CHOL, INV.

if nargin < 1 || nargout > 1 || ~(nargin == 1 || (nargin == 3 && ischar(varargin{1}) && ...
                                                 strcmpi(varargin{1}, 'Threads')))
  error('selectedInverse:usage', ...
        'selectedInverse: call as Z = selectedInverse(A) or selectedInverse(A, ''Threads'', K).');
end
if nargin == 3
  threads = varargin{2};
  if ~(isnumeric(threads) && isreal(threads) && isscalar(threads) && threads >= 1 && ...
       threads <= 1024 && threads == fix(threads))
    error('selectedInverse:threads', ...
          'selectedInverse: ''Threads'' must be a whole number from 1 to 1024.');
  end
elseif exist('OCTAVE_VERSION', 'builtin')
  threads = nproc();
else
  threads = maxNumCompThreads();
end
if ~issparse(A) || ~isreal(A) || ~isa(A, 'double')
  error('selectedInverse:notSparse', ...
        'selectedInverse: A must be a sparse, real, double matrix (use sparse(A)).');
end
n = size(A, 1);
if ndims(A) ~= 2 || size(A, 2) ~= n
  error('selectedInverse:notSquare', 'selectedInverse: A must be square.');
end
if n == 0
  Z = sparse(0, 0);
  return;
end
if ~isequal(A, A.')
  error('selectedInverse:notSymmetric', 'selectedInverse: A must be symmetric.');
end

[L, p, q] = chol(A, 'lower', 'vector');  % L*L' = A(q,q), fill-reducing q
if p ~= 0
  error('selectedInverse:notPositiveDefinite', ...
        'selectedInverse: A is not positive definite.');
end
% The lower factor straight from chol, no transpose; PelkrandOrdered moves each
% entry to its place in A's order in compiled code, so nothing is permuted here.
Z = PelkrandOrdered(L, q, double(min(threads, 1024)));
end
