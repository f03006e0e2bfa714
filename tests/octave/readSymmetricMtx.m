function A = readSymmetricMtx(name)
% A = readSymmetricMtx(name): the symmetric matrix tests/data/<name>.mtx, stored
% there as its lower triangle (1-based coordinates). A pattern-only file yields
% its graph Laplacian plus I, which is SPD on that pattern.
file = fullfile(fileparts(mfilename('fullpath')), '..', 'data', [name '.mtx']);
fid = fopen(file, 'r');
if fid < 0, error('readSymmetricMtx: cannot open %s', file); end
header = fgetl(fid);
line = fgetl(fid);
while line(1) == '%', line = fgetl(fid); end
dims = sscanf(line, '%d');
if isempty(strfind(header, 'pattern'))
  t = fscanf(fid, '%f', [3, dims(3)]);
else
  t = fscanf(fid, '%f', [2, dims(3)]);
end
fclose(fid);
n = dims(1);
if rows(t) == 3
  L = sparse(t(1, :), t(2, :), t(3, :), n, n);
  A = L + tril(L, -1).';
else
  off = t(1, :) ~= t(2, :);
  G = sparse(t(1, off), t(2, off), 1, n, n);
  G = G + G.';
  A = spdiags(sum(G, 2) + 1, 0, n, n) - G;
end
end
