% Host-level timing of the whole call Pelkrand(R, R, []) in Octave, beside chol
% on the same matrix and, where n is small enough to hold a dense copy,
% inv(full(A)). Problems: the 2D 5-point Laplacian on a 300 x 300 grid and the
% 3D 7-point Laplacian on a 20^3 grid, both ordered by AMD.
%
% Run from the source tree with the Octave build's module folder on the path:
%     octave --no-gui --eval "addpath('<build>/octave'); run('bench/host_level.m')"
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

function A = laplacian(k, dims)
  T = spdiags([-ones(k, 1) 2*ones(k, 1) -ones(k, 1)], -1:1, k, k);
  I = speye(k);
  if dims == 2
    A = kron(I, T) + kron(T, I);
  else
    A = kron(kron(I, I), T) + kron(kron(I, T), I) + kron(kron(T, I), I);
  end
end

problems = {'lap2d-300^2', 300, 2; 'lap3d-20^3', 20, 3};
maxDense = 10000;                        % inv(full(A)) only up to this n
printf('%-12s %8s %10s %12s %12s %12s %8s %12s\n', 'problem', 'n', 'nnz(R)', ...
       'chol [s]', 'Pelkrand [s]', 'inv(full) [s]', 'ratio', 'max |diff|');
for i = 1:rows(problems)
  [name, k, dims] = problems{i, :};
  A = laplacian(k, dims);
  p = amd(A);
  Ap = A(p, p);
  R = chol(Ap);                          % upper form, A(p,p) = R'*R
  tChol = medianTime(@() chol(Ap), 5);
  tSel = medianTime(@() Pelkrand(R, R, []), 5);
  Z = Pelkrand(R, R, []);
  tInv = NaN; err = NaN;
  if rows(A) <= maxDense
    tInv = medianTime(@() inv(full(Ap)), 1);
    D = inv(full(Ap));
    mask = Z ~= 0;
    err = max(abs(Z(mask) - D(mask)));
  end
  printf('%-12s %8d %10d %12.4f %12.4f %12.4f %8.2f %12.2e\n', name, rows(A), nnz(R), ...
         tChol, tSel, tInv, tSel / tChol, err);
end
