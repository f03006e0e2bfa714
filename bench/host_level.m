% Host-level timing in Octave: the whole call selectedInverse(A) beside its parts,
% chol (lower, fill-reducing) and PelkrandOrdered(L, q) on that factor, next to
% Pelkrand(L, L, []) on it and the back-permutation Zp(q^-1, q^-1) in Octave that
% PelkrandOrdered does away with, the previous selectedInverse (Pelkrand, then that
% back-permutation), and, where n is small enough to hold a dense copy,
% inv(full(A)). Problems: the 2D 5-point Laplacian on a 300 x 300 grid, the SPDE
% precision on a 300 x 300 grid (13-point stencil) and the 3D 7-point Laplacian on
% a 20^3 grid.
%
% Run from the source tree with the Octave build's module folder on the path, with
% single-threaded BLAS (on a shared machine a threaded chol varies by several times):
%     OPENBLAS_NUM_THREADS=1 \
%       octave --no-gui --eval "addpath('<build>/octave'); run('bench/host_level.m')"
% selectedInverse sweeps on its default thread count, nproc, which honours
% OMP_NUM_THREADS: set OMP_NUM_THREADS=1 as well to time it on one thread.
% After one warm-up run of each, the steps run in turn, round after round, so that
% a change in the machine's load reaches all of them alike; every figure is the
% median over the rounds.

1;

% chol orders for fill only when asked for the permutation.
function factorOnly(A)
  [L, p, q] = chol(A, 'lower', 'vector');
end

% selectedInverse as it was before PelkrandOrdered: the same checks and factor,
% Pelkrand, and the back-permutation by indexing.
function Z = previousCall(A)
  n = size(A, 1);
  if ~isequal(A, A.')
    error('not symmetric');
  end
  [L, p, q] = chol(A, 'lower', 'vector');
  Zp = Pelkrand(L, L, []);
  inverseOrder(q) = 1:n;
  Z = Zp(inverseOrder, inverseOrder);
end

function A = laplacian(k, dims)
  T = spdiags([-ones(k, 1) 2*ones(k, 1) -ones(k, 1)], -1:1, k, k);
  I = speye(k);
  if dims == 2
    A = kron(I, T) + kron(T, I);
  else
    A = kron(kron(I, I), T) + kron(kron(I, T), I) + kron(kron(T, I), I);
  end
end

function A = spde(k)
  T = spdiags([-ones(k, 1) [1; 2*ones(k-2, 1); 1] -ones(k, 1)], -1:1, k, k);
  K = 0.01 * speye(k^2) + kron(speye(k), T) + kron(T, speye(k));
  A = K' * K;
end

problems = {'lap2d-300^2', @() laplacian(300, 2); 'spde2d-300^2', @() spde(300); ...
            'lap3d-20^3', @() laplacian(20, 3)};
rounds = 5;
maxDense = 10000;                        % inv(full(A)) only up to this n
printf('%-13s %7s %9s %8s %8s %8s %8s %8s %8s %8s %8s %9s\n', 'problem', 'n', 'nnz(L)', ...
       'chol', 'Pelk', 'perm', 'Ordered', 'call', 'call/sum', 'previous', 'prev/sum', 'inv(full)');
for i = 1:rows(problems)
  [name, make] = problems{i, :};
  A = make();
  n = rows(A);
  [L, p, q] = chol(A, 'lower', 'vector');
  Zp = Pelkrand(L, L, []);
  inverseOrder(q) = 1:n;
  steps = {@() factorOnly(A), @() Pelkrand(L, L, []), @() Zp(inverseOrder, inverseOrder), ...
           @() PelkrandOrdered(L, q), @() selectedInverse(A), @() previousCall(A)};
  for s = 1:numel(steps)
    steps{s}();                          % warm-up
  end
  times = zeros(rounds, numel(steps));
  for r = 1:rounds
    for s = 1:numel(steps)
      t0 = tic; steps{s}(); times(r, s) = toc(t0);
    end
  end
  t = median(times, 1);
  tInv = NaN;
  if n <= maxDense
    t0 = tic; inv(full(A)); tInv = toc(t0);
  end
  % call/sum: the whole call over chol + Pelkrand, its two unavoidable parts.
  printf('%-13s %7d %9d %8.3f %8.3f %8.3f %8.3f %8.3f %8.2f %8.3f %8.2f %9.3f\n', name, n, ...
         nnz(L), t(1), t(2), t(3), t(4), t(5), t(5) / (t(1) + t(2)), t(6), t(6) / (t(1) + t(2)), tInv);
  clear Zp inverseOrder steps;
end
