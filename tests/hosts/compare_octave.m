% The Octave side of the cross-host check: the module Pelkrand on the factors
% that write_factors.R wrote, compared bit for bit with the R package's results.
% Pelkrand(L, L, []) is Σ of P·A·Pᵀ; Σ(q, q) with q the inverse of perm puts it
% in A's order, as selected_inverse returns it. Prints one line a problem and
% fails on the first difference.
%     octave-cli --eval "addpath(MODULE_DIR); outDir = OUT_DIR; run('compare_octave.m')"

1;  % a script, with its functions defined before they are used

function M = readSparse(file)
  fid = fopen(file, 'r', 'ieee-le');
  head = fread(fid, 3, 'int32');
  p = fread(fid, head(2) + 1, 'int32');
  i = fread(fid, head(3), 'int32');
  x = fread(fid, head(3), 'double');
  fclose(fid);
  j = repelem((1:head(2))', diff(p));
  M = zeros(head(1), head(2));            % dense: a stored zero or -0 is kept as it is
  M(sub2ind(head(1:2)', i + 1, j)) = x;
end

function same = sameBits(X, Y)
  same = isequal(size(X), size(Y)) && isequal(typecast(X(:), 'uint64'), typecast(Y(:), 'uint64'));
end

problems = dir(fullfile(outDir, '*'));
problems = problems([problems.isdir] & ~ismember({problems.name}, {'.', '..'}));
for k = 1:numel(problems)
  at = fullfile(outDir, problems(k).name);
  L = sparse(readSparse(fullfile(at, 'L.bin')));
  V = sparse(readSparse(fullfile(at, 'V.bin')));
  fid = fopen(fullfile(at, 'perm.bin'), 'r', 'ieee-le');
  perm = fread(fid, inf, 'int32') + 1;
  fclose(fid);
  q(perm) = 1:numel(perm);
  lower = full(Pelkrand(L, L, []));
  checks = {'lower', lower; 'upper', full(Pelkrand(L', L', [])); ...
            'trailing', full(Pelkrand(L, L, V)); 'selected', lower(q, q)};
  for c = 1:rows(checks)
    if ~sameBits(checks{c, 2}, readSparse(fullfile(at, [checks{c, 1} '.bin'])))
      error('compare_octave: %s: Pelkrand and the R package differ in %s', problems(k).name, checks{c, 1});
    end
  end
  printf('%s: n = %d, lower, upper, trailing and selected identical bit for bit\n', ...
         problems(k).name, rows(L));
  clear q;
end
