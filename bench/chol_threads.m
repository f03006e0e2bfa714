% Octave's sparse chol (CHOLMOD's supernodal factorisation, through the BLAS Octave
% loads) on the 3D 7-point Laplacian of a 40^3 grid, with the fill-reducing order
% that selectedInverse asks for. The BLAS thread count comes from the environment,
% which only the caller can set, before Octave starts:
%     for t in 1 4; do
%       OPENBLAS_NUM_THREADS=$t octave --no-gui --eval "run('bench/chol_threads.m')"
%     done
%     env -u OPENBLAS_NUM_THREADS octave --no-gui --eval "run('bench/chol_threads.m')"
% Prints the setting, the load average and the median of 3 runs after one warm-up
% run, with the fastest and the slowest.

1;

function factorOnly(A)
  [L, p, q] = chol(A, 'lower', 'vector');
end

k = 40;
T = spdiags([-ones(k, 1) 2*ones(k, 1) -ones(k, 1)], -1:1, k, k);
I = speye(k);
A = kron(kron(I, I), T) + kron(kron(I, T), I) + kron(kron(T, I), I);
threads = getenv('OPENBLAS_NUM_THREADS');
if isempty(threads)
  threads = sprintf('unset (%d cores)', nproc());
end
factorOnly(A);
times = zeros(3, 1);
for r = 1:numel(times)
  t0 = tic; factorOnly(A); times(r) = toc(t0);
end
load = 'unknown';                        % the load average, where Linux gives it
if exist('/proc/loadavg', 'file')
  fields = strsplit(strtrim(fileread('/proc/loadavg')));
  load = strjoin(fields(1:3), ' ');
end
printf('lap3d-40^3  n = %d  OPENBLAS_NUM_THREADS %s: chol %.3f s (median of %d; min %.3f, max %.3f; load %s)\n', ...
       rows(A), threads, median(times), numel(times), min(times), max(times), load);
