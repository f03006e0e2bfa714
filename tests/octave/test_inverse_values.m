% Pelkrand against Octave's inv(full(A)) on every matrix of spdTestMatrices:
% upper, lower and fill-reducing factors from chol, on the factor's own pattern
% and on the full triangle.

%!function checkInverse(label, Z, Sigma, S, tol)
%!  P = storedPattern(S);
%!  [err, onPattern] = inverseError(Z, Sigma, P | P.');
%!  assert(onPattern, '%s: stored pattern is not pattern(S) | pattern(S)''', label);
%!  assert(err <= tol, '%s: relative error %g exceeds %g', label, err, tol);
%!  assert(isequal(Z, Z.'), '%s: result is not symmetric', label);
%!endfunction

%!function tol = inverseTolerance(A)
%!  % Both Pelkrand and inv(full(A)) are accurate to about eps * cond(A).
%!  tol = 8 * eps * cond(full(A));
%!endfunction

%!test
%! % On the factor's own pattern, upper form R = chol(A) and lower form chol(A, 'lower').
%! cases = spdTestMatrices();
%! for c = cases
%!   Sigma = inv(full(c.A));
%!   tol = inverseTolerance(c.A);
%!   R = chol(c.A);
%!   checkInverse([c.name ' upper'], Pelkrand(R, R, []), Sigma, R, tol);
%!   L = chol(c.A, 'lower');
%!   checkInverse([c.name ' lower'], Pelkrand(L, L, []), Sigma, L, tol);
%! end

%!test
%! % On the full triangle: the whole of inv(A), in both forms.
%! cases = spdTestMatrices();
%! for c = cases
%!   n = rows(c.A);
%!   Sigma = inv(full(c.A));
%!   tol = inverseTolerance(c.A);
%!   R = chol(c.A);
%!   U = triu(sparse(ones(n)));
%!   checkInverse([c.name ' upper, full'], Pelkrand(R, U, []), Sigma, U, tol);
%!   L = chol(c.A, 'lower');
%!   checkInverse([c.name ' lower, full'], Pelkrand(L, U.', []), Sigma, U.', tol);
%! end

%!test
%! % Fill-reducing factor R'*R = Q'*A*Q: Q*Zp*Q' is inv(A) on the mapped pattern.
%! cases = spdTestMatrices();
%! for c = cases
%!   Sigma = inv(full(c.A));
%!   tol = inverseTolerance(c.A);
%!   [R, p, Q] = chol(c.A);
%!   assert(p, 0);
%!   checkInverse([c.name ' permuted upper'], Q * Pelkrand(R, R, []) * Q.', Sigma, Q * R * Q.', tol);
%!   checkInverse([c.name ' permuted lower'], Q * Pelkrand(R.', R.', []) * Q.', Sigma, Q * R.' * Q.', tol);
%! end

%!test
%! % The lower and the upper form of one factor give the same bits: values, signs
%! % of zeros and pattern.
%! cases = spdTestMatrices();
%! for c = cases
%!   [R, p, Q] = chol(c.A);
%!   for S = {R, triu(sparse(ones(rows(R))))}
%!     Zu = Pelkrand(R, S{1}, []);
%!     Zl = Pelkrand(R.', S{1}.', []);
%!     [iu, ju, vu] = find(Zu);
%!     [il, jl, vl] = find(Zl);
%!     assert(isequal(iu, il) && isequal(ju, jl), '%s: patterns differ', c.name);
%!     assert(isequal(typecast(vu, 'uint64'), typecast(vl, 'uint64')), '%s: values differ', c.name);
%!   end
%! end
