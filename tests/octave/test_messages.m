% Every message, through try/catch, exactly as Octave reports it: the
% module's message after "Pelkrand: ".

%!test
%! n = 5;  e = ones(n, 1);
%! A = spdiags([-e 3*e -e], -1:1, n, n);
%! R = chol(A);                           % upper, last column stores 2 entries
%! L = R.';
%! Rdec = chol(blkdiag(A(1:4, 1:4), 2));  % upper, last column only its diagonal
%! Rlow = R;  Rlow(3, 1) = 0.5;           % an entry below the diagonal
%! Lgap = L;  Lgap(2, 2) = 0;             % column 2 lacks its diagonal
%! Sgap = L;  Sgap(:, n) = 0;             % last column empty
%! Vnodiag = sparse([1 2 1], [1 1 2], [4 1 1], 2, 2);   % V(2,2) missing, V(2,1) stored
%! cases = {
%!   'two outputs',             @() Pelkrand(L, L), 2,       'Function returns ONE value.'
%!   'two outputs, bad args',   @() Pelkrand(1, 2), 2,       'Function returns ONE value.'
%!   'no argument',             @() Pelkrand(), 1,           'At least two arguments are required: the R-matrix and the S-matrix.'
%!   'one argument',            @() Pelkrand(L), 1,          'At least two arguments are required: the R-matrix and the S-matrix.'
%!   'full R',                  @() Pelkrand(full(L), L), 1, 'First argument should be a sparse, double matrix.'
%!   'full R and full S',       @() Pelkrand(full(L), full(L)), 1, 'First argument should be a sparse, double matrix.'
%!   'logical R',               @() Pelkrand(L ~= 0, L), 1,  'First argument should be a sparse, double matrix.'
%!   'complex R',               @() Pelkrand(1i * L, L), 1,  'First argument should be a sparse, double matrix.'
%!   'empty R, 0 by 0',         @() Pelkrand(sparse(0, 0), L), 1, 'First argument should be a sparse, double matrix.'
%!   'empty R, 5 by 0',         @() Pelkrand(sparse(5, 0), L), 1, 'First argument should be a sparse, double matrix.'
%!   'full S',                  @() Pelkrand(L, full(L)), 1, 'Second argument should be a sparse, double matrix.'
%!   'logical S',               @() Pelkrand(L, L ~= 0), 1,  'Second argument should be a sparse, double matrix.'
%!   'complex S',               @() Pelkrand(L, 1i * L), 1,  'Second argument should be a sparse, double matrix.'
%!   'fourth [1 2]',            @() Pelkrand(L, L, [], [1 2]), 1, 'Fourth argument should be a real scalar.'
%!   'fourth 1i',               @() Pelkrand(L, L, [], 1i), 1,    'Fourth argument should be a real scalar.'
%!   'fourth empty',            @() Pelkrand(L, L, [], []), 1,    'Fourth argument should be a real scalar.'
%!   'fourth single',           @() Pelkrand(L, L, [], single(1)), 1, 'Fourth argument should be a real scalar.'
%!   'fourth char',             @() Pelkrand(L, L, [], 'x'), 1,   'Fourth argument should be a real scalar.'
%!   'fourth before R checks',  @() Pelkrand(sparse(ones(3, 4)), L, [], 1i), 1, 'Fourth argument should be a real scalar.'
%!   'R 3 by 4',                @() Pelkrand(sparse(ones(3, 4)), L), 1, 'R-matrix should be square'
%!   'R last column empty',     @() Pelkrand(Sgap, sparse(ones(5, 4))), 1, 'R-matrix has an empty last row.'
%!   'S 5 by 4',                @() Pelkrand(L, sparse(ones(5, 4))), 1, 'S-matrix should be of same size as R-matrix'
%!   'S 4 by 5',                @() Pelkrand(L, sparse(ones(4, 5))), 1, 'S-matrix should be of same size as R-matrix'
%!   'S last column empty',     @() Pelkrand(L, Sgap), 1,    'S-matrix has an empty last row.'
%!   'V 2 by 3',                @() Pelkrand(L, L, sparse(ones(2, 3))), 1, 'V-matrix should be square'
%!   'upper R read as lower',   @() Pelkrand(Rdec, Rdec), 1, 'R-matrix is not lower triangular.'
%!   'lower R lacks a diagonal',@() Pelkrand(Lgap, L), 1,    'R-matrix is not lower triangular.'
%!   'lower R, upper S',        @() Pelkrand(L, R), 1,       'S-matrix is not lower triangular.'
%!   'lower R, S lacks a diagonal', @() Pelkrand(L, Lgap), 1, 'S-matrix is not lower triangular.'
%!   'upper R, entry below',    @() Pelkrand(Rlow, R), 1,    'R-matrix is not upper triangular.'
%!   'upper R, lower S',        @() Pelkrand(R, L), 1,       'S-matrix is not upper triangular.'
%!   'V without its diagonal',  @() Pelkrand(L, L, Vnodiag), 1, 'V-matrix has zeros on the diagonal'
%!   'V first column empty',    @() Pelkrand(L, L, sparse(2, 2, 1)), 1, 'V-matrix has zeros on the diagonal'
%! };
%! for k = 1:rows(cases)
%!   msg = errorOf(cases{k, 2}, cases{k, 3});
%!   assert(strcmp(msg, ['Pelkrand: ' cases{k, 4}]), '%s: got "%s"', cases{k, 1}, msg);
%! end
%! % The module keeps nothing from a failed call.
%! assert(isequal(Pelkrand(L, L), Pelkrand(R, R)));
%! assert(full(Pelkrand(L, L)), inv(full(A)) .* full(spones(L + R)), 8 * eps * cond(full(A)));
