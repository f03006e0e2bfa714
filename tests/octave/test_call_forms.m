% How Pelkrand may be called: two, three, four and five arguments, what the
% third and the fourth argument may be, no requested output, and n = 1.

%!shared L, Z0
%! n = 8;  e = ones(n, 1);
%! A = spdiags([-e (2.5 + sin(1:n)') -e], -1:1, n, n);
%! L = chol(A, 'lower');
%! Z0 = Pelkrand(L, L, []);

%!function assertSameBits(Z, Zref, label)
%!  assert(isequal(storedPattern(Z), storedPattern(Zref)), '%s: pattern differs', label);
%!  assert(isequal(typecast(nonzeros(Z), 'uint64'), typecast(nonzeros(Zref), 'uint64')), ...
%!         '%s: values differ', label);
%!endfunction

%!test
%! % Every call below means "no V-matrix" and gives the same bits.
%! calls = {
%!   'two arguments',            @() Pelkrand(L, L)
%!   'full third argument',      @() Pelkrand(L, L, eye(8))
%!   'complex sparse third',     @() Pelkrand(L, L, sparse(1i * eye(8)))
%!   'logical sparse third',     @() Pelkrand(L, L, speye(8) > 0)
%!   'empty sparse third',       @() Pelkrand(L, L, sparse(0, 0))
%!   'fourth argument 0',        @() Pelkrand(L, L, [], 0)
%!   'fourth argument negative', @() Pelkrand(L, L, [], -3.5)
%!   'fourth argument NaN',      @() Pelkrand(L, L, [], NaN)
%!   'fourth argument Inf',      @() Pelkrand(L, L, [], Inf)
%!   'five arguments, fourth unchecked', @() Pelkrand(L, L, [], 1i, 'x')
%!   'S values are not read',    @() Pelkrand(L, -3 * spones(L), [])
%! };
%! for k = 1:rows(calls)
%!   assertSameBits(calls{k, 2}(), Z0, calls{k, 1});
%! end

%!test
%! % With no output requested the result still arrives, in ans.
%! Pelkrand(L, L, []);
%! assertSameBits(ans, Z0, 'nargout = 0');

%!test
%! % n = 1: 1 / R(1,1)^2 without V, V itself with it.
%! Z = Pelkrand(sparse(4), sparse(1), []);
%! assert(issparse(Z) && isequal(size(Z), [1 1]) && nnz(Z) == 1);
%! assert(full(Z), 1 / 16);
%! assert(full(Pelkrand(sparse(4), sparse(1), sparse(7))), 7);

%!test
%! % A position of the pattern whose sum receives no term is stored as -0.
%! R = sparse([1 2], [1 2], [2 3]);
%! S = sparse([1 2 2], [1 1 2], 1);
%! Z = Pelkrand(R, S, []);
%! assert(isequal(storedPattern(Z), sparse(true(2))));
%! assert(full(Z), [1/4 0; 0 1/9]);
%! assert(1 / Z(2, 1) == -Inf && 1 / Z(1, 2) == -Inf);
