% The trailing block from V: with A split into a leading block a and a trailing
% block b, the result holds Σbb = V, Σab = −A_aa⁻¹·A_ab·V and
% Σaa = A_aa⁻¹ + A_aa⁻¹·A_ab·V·A_ba·A_aa⁻¹.

%!shared A, n, V
%! rand('state', 11);
%! n = 12;
%! M = rand(n);
%! A = sparse(M*M' + n*eye(n));           % dense SPD
%! W = rand(n);
%! V = W*W' + eye(n);                     % the trailing blocks are leading parts of it

%!function [Sab, Saa] = blockFormulas(A, V, a, b)
%!  Aaa = full(A(a, a));
%!  Sab = -(Aaa \ (full(A(a, b)) * V));
%!  Saa = inv(Aaa) + (Aaa \ (full(A(a, b)) * V * full(A(b, a)))) / Aaa;
%!endfunction

%!test
%! % Full pattern, V of size 1, 4 and n, both forms of the factor: the three
%! % formulas; V copied through bit for bit; the two forms agree bit for bit.
%! U = triu(sparse(ones(n)));
%! R = chol(A);
%! for m = [1 4 n]
%!   Vm = sparse(V(1:m, 1:m));
%!   a = 1:n-m;  b = n-m+1:n;
%!   Zu = Pelkrand(R, U, Vm);
%!   Zl = Pelkrand(R.', U.', Vm);
%!   assert(isequal(storedPattern(Zu), sparse(true(n))), 'm = %d: pattern', m);
%!   assert(isequal(typecast(nonzeros(Zu), 'uint64'), typecast(nonzeros(Zl), 'uint64')) ...
%!          && isequal(storedPattern(Zu), storedPattern(Zl)), 'm = %d: forms differ', m);
%!   Z = full(Zu);
%!   assert(isequal(Z(b, b), full(Vm)), 'm = %d: trailing block is not V', m);
%!   if m < n
%!     [Sab, Saa] = blockFormulas(A, full(Vm), a, b);
%!     tol = 8 * eps * cond(full(A)) * max(abs([Sab(:); Saa(:)]));
%!     assert(Z(a, b), Sab, tol);
%!     assert(Z(b, a), Sab.', tol);
%!     assert(Z(a, a), Saa, tol);
%!   end
%! end

%!test
%! % Only V's lower triangle is read: its lower part alone gives the same bits,
%! % its upper part alone leaves only the diagonal (off-diagonals stored as -0).
%! L = chol(A, 'lower');
%! T = tril(sparse(ones(n)));
%! m = 5;  b = n-m+1:n;
%! Vm = sparse(V(1:m, 1:m));
%! Zfull = Pelkrand(L, T, Vm);
%! Zlow = Pelkrand(L, T, tril(Vm));
%! assert(isequal(typecast(nonzeros(Zfull), 'uint64'), typecast(nonzeros(Zlow), 'uint64')));
%! Zup = full(Pelkrand(L, T, triu(Vm)));
%! assert(isequal(Zup(b, b), diag(diag(full(Vm)))));
%! off = ~eye(m);
%! Zbb = Zup(b, b);
%! assert(all(1 ./ Zbb(off) == -Inf));

%!test
%! % On the factor's own pattern of a tridiagonal A, the leading entries depend
%! % on V(1,1) only, so the formulas hold there too; V outside the pattern is unused.
%! k = 10;  e = ones(k, 1);
%! At = spdiags([-e (3 + cos(1:k)') -e], -1:1, k, k);
%! R = chol(At);
%! m = 3;  a = 1:k-m;  b = k-m+1:k;
%! Vm = V(1:m, 1:m);
%! Z = Pelkrand(R, R, sparse(Vm));
%! P = storedPattern(R);  P = P | P.';
%! assert(isequal(storedPattern(Z), P));
%! [Sab, Saa] = blockFormulas(At, Vm, a, b);
%! Sigma = [Saa Sab; Sab.' Vm];
%! Zf = full(Z);
%! tol = 8 * eps * cond(full(At)) * max(abs(Sigma(:)));
%! assert(Zf(P), Sigma(P), tol);
%! assert(isequal(Zf(b, b) .* full(P(b, b)), Vm .* full(P(b, b))));

%!test
%! % A V larger than A has no effect.
%! R = chol(A);
%! big = sparse(V(1:n, 1:n) + 0);
%! big(n + 1, n + 1) = 1;
%! assert(isequal(Pelkrand(R, R, big), Pelkrand(R, R, [])));
