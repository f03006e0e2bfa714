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
%   Z = SELECTEDINVERSE(A, 'Pattern', 'A') holds inv(A) exactly at A's own
%   stored positions (what trace(inv(A)*dA) needs), and 'Pattern',
%   'diagonal' on the diagonal alone (see MARGINALVARIANCES); 'Pattern',
%   'factor' is the default above. Those two keep only the entries of inv(A)
%   that later columns still read, not inv(A) on the factor's whole pattern,
%   and give the same bits at every entry.
%
%   The factor is [L, p, q] = chol(A, 'lower', 'vector'), so that
%   L*L' = A(q,q); PELKRANDORDERED computes inv(A(q,q)) on the pattern of L
%   and writes each entry in A's order, so that Z(q,q) = inv(A(q,q)) there.
%   Memory follows the size of the factor; inv(A) itself, a dense matrix, is
%   never formed.
%
%   Z = SELECTEDINVERSE(L, q) takes that factor and permutation from the
%   caller, who may have them already (from chol, or from a factorisation
%   that keeps its symbolic work across calls with new values): the same Z,
%   bit for bit, without factoring again. 'Pattern' is then 'factor' or
%   'diagonal'; L and q are checked as PELKRANDORDERED checks them.
%
%   Z = SELECTEDINVERSE(A, 'Threads', K) runs the recursions on K threads, a
%   whole number from 1 to 1024; by default maxNumCompThreads in MATLAB and
%   nproc in Octave. Every K gives the same bits. The threads start after
%   chol has returned, and have all stopped when Z is returned. With
%   'Pattern', 'A' or 'diagonal' each thread of the sweep that keeps little
%   memory holds its own path of the factor's tree. Both options may be
%   given, in either order.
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
%     call as Z = selectedInverse(A) or selectedInverse(L, q), with name-value pairs 'Pattern', P and 'Threads', K.
%     From a factor, 'Pattern' must be 'factor' or 'diagonal'.
%     'Pattern' must be 'factor', 'A' or 'diagonal'.
%     A must be a sparse, real, double matrix (use sparse(A)).
%     A must be square.
%     A must be symmetric.           (exact symmetry: A and A' are compared)
%     A is not positive definite.    (chol fails)
%     'Threads' must be a whole number from 1 to 1024.
%
%   See also MARGINALVARIANCES, PELKRANDORDERED, PELKRAND, CHOL, INV.

% Options as name-value pairs after A, or after L and q.
pattern = 'factor';
threads = [];
fromFactor = nargin >= 2 && ~ischar(varargin{1});
if fromFactor
  q = varargin{1};
  varargin(1) = [];
end
usage = nargin < 1 || nargout > 1 || mod(numel(varargin), 2) ~= 0;
for k = 1:2:numel(varargin) - 1
  if ischar(varargin{k}) && strcmpi(varargin{k}, 'Pattern')
    pattern = varargin{k + 1};
  elseif ischar(varargin{k}) && strcmpi(varargin{k}, 'Threads')
    threads = varargin{k + 1};
  else
    usage = true;
  end
end
if usage
  error('selectedInverse:usage', ...
        'selectedInverse: call as Z = selectedInverse(A) or selectedInverse(L, q), with name-value pairs ''Pattern'', P and ''Threads'', K.');
end
if ~ischar(pattern) || ~any(strcmpi(pattern, {'factor', 'A', 'diagonal'}))
  error('selectedInverse:pattern', ...
        'selectedInverse: ''Pattern'' must be ''factor'', ''A'' or ''diagonal''.');
end
if isempty(threads) && exist('OCTAVE_VERSION', 'builtin')
  threads = min(nproc(), 1024);
elseif isempty(threads)
  threads = min(maxNumCompThreads(), 1024);
elseif ~(isnumeric(threads) && isreal(threads) && isscalar(threads) && threads >= 1 && ...
         threads <= 1024 && threads == fix(threads))
  error('selectedInverse:threads', ...
        'selectedInverse: ''Threads'' must be a whole number from 1 to 1024.');
end
if fromFactor
  if strcmpi(pattern, 'A')
    error('selectedInverse:patternOfFactor', ...
          'selectedInverse: From a factor, ''Pattern'' must be ''factor'' or ''diagonal''.');
  end
  Z = fromOrderedFactor(A, q, pattern, threads);
  return;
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
if strcmpi(pattern, 'A')
  Z = orderedInverse(L, q, A, double(threads));
else
  Z = fromOrderedFactor(L, q, pattern, threads);
end
end

% inv(A) from L*L' = A(q,q), on the factor's pattern or the diagonal.
function Z = fromOrderedFactor(L, q, pattern, threads)
if strcmpi(pattern, 'factor')
  Z = orderedInverse(L, q, double(threads));
else
  Z = orderedInverse(L, q, speye(size(L, 1)), double(threads));
end
end
