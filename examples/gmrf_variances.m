% Posterior marginal variances of a Gaussian Markov random field on a 300 x 300
% grid (n = 90,000), observed with noise at a few hundred scattered points.
%
% Prior: x ~ N(0, inv(Qprior)), Qprior = K'*K with K = kappa^2*I + G and G the
% graph Laplacian of the grid: the discretized SPDE form of a Matern field with
% smoothness 1 and range about sqrt(8)/kappa grid points (Lindgren, Rue and
% Lindstrom, JRSS-B 73(4), 2011). Observing x at the sites obs with noise
% variance s2 gives the posterior precision Q = Qprior + diag(1/s2 at obs).
% The posterior marginal variances are diag(inv(Q)): inv(Q) is dense
% (90,000^2 doubles would be 65 GB), but selectedInverse gets its diagonal,
% together with every entry on the Cholesky factor's pattern, without ever
% forming it.
% The result is checked against direct solves Q \ e_i, and on a smaller grid
% against inv(full(Q)); gnuplot draws the variance field to a PNG beside
% Pelkrand.mex.
%
% Run from Octave with the build's octave folder on the path:
%     addpath('<build>/octave');  run('<source>/examples/gmrf_variances.m')

k = 300;                                  % grid points per side
kappa2 = 0.01;                            % range about 28 grid points
s2 = 0.01;                                % observation noise variance
pngFile = fullfile(fileparts(which('Pelkrand')), 'gmrf_variances.png');

% G = kron(I, T) + kron(T, I), T the path Laplacian (free boundary, where the
% variance grows).
pathLaplacian = @(k) spdiags([-ones(k, 1) [1; 2*ones(k-2, 1); 1] -ones(k, 1)], -1:1, k, k);
gridOperator = @(k) kappa2 * speye(k^2) + kron(speye(k), pathLaplacian(k)) + ...
                    kron(pathLaplacian(k), speye(k));
gridPrior = @(k) gridOperator(k)' * gridOperator(k);
observe = @(Qprior, obs) Qprior + sparse(obs, obs, 1 / s2, rows(Qprior), rows(Qprior));

% The observed sites, the same in every host (gmrf_variances.py, .R): count
% draws of the Park-Miller generator (x = 16807 x mod 2^31 - 1, exact in
% doubles) taken modulo n, without repeats, from 1.
function s = sites(count, n, seed)
  x = seed;
  s = zeros(count, 1);
  for j = 1:count
    x = mod(16807 * x, 2147483647);
    s(j) = mod(x, n) + 1;
  end
  s = unique(s);
end

n = k^2;
obs = sites(400, n, 2024);
Q = observe(gridPrior(k), obs);
printf('GMRF on a %d x %d grid: n = %d, nnz(Q) = %d, %d observed sites\n', ...
       k, k, n, nnz(Q), numel(obs));

tic;
Z = selectedInverse(Q);
tSel = toc;
variances = full(diag(Z));
printf('selectedInverse(Q):   %6.2f s, %d entries of inv(Q)\n', tSel, nnz(Z));

% The fill-reducing factorization alone, as selectedInverse computes it; the
% rest of its time is Pelkrand's sweep and the reordering.
tic;  [R, p, q] = chol(Q, 'vector');  tChol = toc;
printf('  of which chol:      %6.2f s (nnz(R) = %d), Pelkrand and reordering %.2f s\n', ...
       tChol, nnz(R), tSel - tChol);
clear R;
printf('posterior variances:  %.4f (at a site) .. %.4f (far from the sites)\n', ...
       min(variances), max(variances));

% Columns of inv(Q) by direct solves: a corner, an edge point, the centre, an
% observed site and a point far from any site.
far = find(variances == max(variances), 1);
idx = [1, k/2, (k/2 - 1)*k + k/2, obs(1), far];
E = sparse(idx, 1:numel(idx), 1, n, numel(idx));
tic;  X = Q \ full(E);  tSolve = toc;
worst = 0;
for c = 1:numel(idx)
  i = idx(c);
  onPattern = find(Z(:, i));              % every entry of column i that Z holds
  rel = max(abs(Z(onPattern, i) - X(onPattern, c))) / abs(X(i, c));
  worst = max(worst, rel);
  printf('  point %5d: variance %.12f, direct solve %.12f (%2d entries of the column, rel. diff %.1e)\n', ...
         i, Z(i, i), X(i, c), numel(onPattern), rel);
end
printf('direct solves:        %6.2f s for %d columns, largest relative difference %.1e\n', ...
       tSolve, numel(idx), worst);

% On a grid small enough for the dense inverse, every entry that Z holds.
ks = 40;
Qs = observe(gridPrior(ks), sites(20, ks^2, 2025));
tic;  Zs = selectedInverse(Qs);  tSmall = toc;
tic;  Sigma = inv(full(Qs));  tDense = toc;
[i, j, v] = find(Zs);
err = max(abs(v - Sigma(sub2ind(size(Sigma), i, j)))) / max(abs(Sigma(:)));
printf('%d x %d grid (n = %d): selectedInverse %.4f s, inv(full(Q)) %.4f s, %d entries, max rel. error %.1e\n', ...
       ks, ks, rows(Qs), tSmall, tDense, nnz(Zs), err);

% The noise variance s2 = 1/tau at which the data's log-likelihood is largest,
% bracketed among ten values, for data y drawn from the model with s2 at 3600
% sites of the k x k grid (as gmrf_variances.py does, with Octave's own draws).
% With Q(tau) = Qprior + tau D (D: 1 at the sites) and mu = inv(Q) tau D y, the
% score of tau is m/(2 tau) - tr(inv(Q) D)/2 - |y - mu|^2/2 over the m sites:
% the trace is the posterior variances' sum at the sites. Each value needs the
% variances of a new Q on one pattern: its factor L, L*L' = Q(q,q), from chol,
% read by marginalVariances(L, q).
K = gridOperator(k);
Qprior = K' * K;
at = sites(3600, n, 2026);
m = numel(at);
randn('state', 2024);
x = K \ randn(n, 1);                      % x ~ N(0, inv(K'K))
y = x(at) + sqrt(s2) * randn(m, 1);
candidates = logspace(-3, -1, 10);
scores = zeros(size(candidates));
times = zeros(size(candidates));
for c = 1:numel(candidates)
  Qc = Qprior + sparse(at, at, 1 / candidates(c), n, n);
  tic;
  [L, ~, q] = chol(Qc, 'lower', 'vector');
  v = marginalVariances(L, q);
  times(c) = toc;
  b = zeros(n, 1);
  b(at) = y / candidates(c);
  mu = Qc \ b;
  scores(c) = m * candidates(c) / 2 - sum(v(at)) / 2 - sum((y - mu(at)).^2) / 2;
end
best = find(scores(1:end-1) <= 0 & scores(2:end) > 0, 1);
if isempty(best)
  found = 'outside the values tried';
else
  found = sprintf('between %.4f and %.4f', candidates(best), candidates(best + 1));
end
printf('noise variance fitted over %d values on one pattern, %d sites (data drawn with %g): the best lies %s\n', ...
       numel(candidates), m, s2, found);
printf('  chol(Q) and marginalVariances(L, q): first call %.2f s, the other %d %.2f s each\n', ...
       times(1), numel(times) - 1, mean(times(2:end)));

% The variance field as a heat map with its colour scale and the observed sites
% marked, drawn by gnuplot from examples/gmrf_variances.gp. field(i, j) is grid
% row i, column j (x is stored column by column).
field = reshape(variances, k, k);
[siteRow, siteColumn] = ind2sub([k, k], obs);
work = tempname();
mkdir(work);
fieldFile = fullfile(work, 'field.txt');
sitesFile = fullfile(work, 'sites.txt');
dlmwrite(fieldFile, field, ' ', 'precision', '%.6g');
dlmwrite(sitesFile, [siteColumn(:), siteRow(:)], ' ');
script = fullfile(fileparts(mfilename('fullpath')), 'gmrf_variances.gp');
% The paths reach gnuplot inside a file of its own, as gnuplot strings (where ''
% stands for '), never through the shell: only that file's temporary name does.
gp = @(s) ['''' strrep(s, '''', '''''') ''''];
setup = fullfile(work, 'draw.gp');
fid = fopen(setup, 'w');
fprintf(fid, 'fieldfile = %s\nsitesfile = %s\noutfile = %s\nside = %d\nload %s\n', ...
        gp(fieldFile), gp(sitesFile), gp(pngFile), k, gp(script));
fclose(fid);
[status, output] = system(['gnuplot ' setup]);
confirm_recursive_rmdir(false, 'local');
rmdir(work, 's');
if status ~= 0
  error('gmrf_variances: gnuplot failed to draw %s:\n%s', pngFile, output);
end
printf('variance field (%d x %d, %d observed sites) drawn to %s\n', k, k, numel(obs), pngFile);
% The field's values beside the picture, for comparison with the other hosts'.
fid = fopen(regexprep(pngFile, '\.png$', '.f64'), 'w');
fwrite(fid, variances, 'double', 0, 'ieee-le');
fclose(fid);
