% Host-level timing in Octave: the whole call selectedInverse(A) beside its parts,
% chol (lower, fill-reducing) and PelkrandOrdered(L, q) on that factor, next to
% Pelkrand(L, L, []) on it and the back-permutation Zp(q^-1, q^-1) in Octave that
% PelkrandOrdered does away with, and, where n is small enough to hold a dense
% copy, inv(full(A)). Problems: the 2D 5-point
% Laplacian on a 300 x 300 grid, the SPDE precision on a 300 x 300 grid (13-point
% stencil) and the 3D 7-point Laplacian on a 20^3 grid.
%
% Run from the source tree with the Octave build's module folder on the path, with
% single-threaded BLAS (on a shared machine a threaded chol varies by several times):
%     OMP_NUM_THREADS=1 OPENBLAS_NUM_THREADS=1 \
%       octave --no-gui --eval "addpath('<build>/octave'); run('bench/host_level.m')"
% Every figure is the median of several runs after one warm-up run.

1;

function t = medianTime(f, runs)
  f();                                   % warm-up
  times = zeros(runs, 1);
  for k = 1:runs
    t0 = tic; f(); times(k) = toc(t0);
  end
  t = median(times);
end

% chol orders for fill only when asked for the permutation.
function factorOnly(A)
  [L, p, q] = chol(A, 'lower', 'vector');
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
maxDense = 10000;                        % inv(full(A)) only up to this n
printf('%-13s %7s %9s %9s %9s %9s %9s %9s %8s %10s\n', 'problem', 'n', 'nnz(L)', ...
       'chol [s]', 'Pelk [s]', 'perm [s]', 'Ordr [s]', 'call [s]', 'call/sum', 'inv(full)');
for i = 1:rows(problems)
  [name, make] = problems{i, :};
  A = make();
  n = rows(A);
  [L, p, q] = chol(A, 'lower', 'vector');
  tChol = medianTime(@() factorOnly(A), 3);
  tSel = medianTime(@() Pelkrand(L, L, []), 3);
  Zp = Pelkrand(L, L, []);
  inverseOrder(q) = 1:n;
  tPerm = medianTime(@() Zp(inverseOrder, inverseOrder), 3);
  clear Zp;
  tOrdered = medianTime(@() PelkrandOrdered(L, q), 3);
  tCall = medianTime(@() selectedInverse(A), 3);
  tInv = NaN;
  if n <= maxDense
    tInv = medianTime(@() inv(full(A)), 1);
  end
  % call/sum: the whole call over chol + Pelkrand, its two unavoidable parts.
  printf('%-13s %7d %9d %9.3f %9.3f %9.3f %9.3f %9.3f %8.2f %10.3f\n', name, n, nnz(L), ...
         tChol, tSel, tPerm, tOrdered, tCall, tCall / (tChol + tSel), tInv);
  clear inverseOrder;
end
