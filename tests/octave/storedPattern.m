function P = storedPattern(Z)
% P = storedPattern(Z): logical sparse matrix true at every position that Z
% stores, stored zeros included (Octave's find returns them).
[i, j] = find(Z);
P = sparse(i, j, true, rows(Z), columns(Z));
end
