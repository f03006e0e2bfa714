% PelkrandOrdered in Octave: the same bits as Pelkrand's result permuted back in
% Octave, selectedInverse with them (through PelkrandOrderedOct, the .oct build of
% the same call), every message as Octave reports it from both, and the help text
% beside the module.

%!function yes = sameBits(X, Y)
%!  % Same size, the same stored positions (zeros included) and value bits.
%!  [ix, jx, vx] = find(X);
%!  [iy, jy, vy] = find(Y);
%!  yes = isequal(size(X), size(Y)) && nnz(X) == nnz(Y) && isequal(ix, iy) && ...
%!        isequal(jx, jy) && isequal(typecast(vx, 'uint64'), typecast(vy, 'uint64'));
%!endfunction

%!function Z = permutedInOctave(L, q)
%!  % How selectedInverse computed Z before PelkrandOrdered.
%!  Zp = Pelkrand(L, L, []);
%!  inverseOrder(q) = 1:numel(q);
%!  Z = Zp(inverseOrder, inverseOrder);
%!endfunction

%!test
%! % chol's fill-reducing factor of every test matrix, a 2-D grid of 50 x 50 and
%! % an SPDE-type precision: the bits of Zp(q^-1, q^-1), and so selectedInverse's.
%! cases = spdTestMatrices();
%! k = 50;  T = spdiags([-ones(k, 1) [1; 2*ones(k-2, 1); 1] -ones(k, 1)], -1:1, k, k);
%! K = 0.01 * speye(k^2) + kron(speye(k), T) + kron(T, speye(k));
%! cases(end+1) = struct('name', 'grid 50 x 50', 'A', gridLaplacian([50 50]) + 0.01*speye(k^2));
%! cases(end+1) = struct('name', 'spde 50 x 50', 'A', K' * K);
%! reordered = 0;
%! for c = cases
%!   [L, p, q] = chol(c.A, 'lower', 'vector');
%!   assert(p, 0);
%!   reordered += ~isequal(q, 1:rows(c.A));
%!   Z = PelkrandOrdered(L, q);
%!   assert(sameBits(Z, permutedInOctave(L, q)), '%s: bits differ from Zp(q^-1, q^-1)', c.name);
%!   assert(sameBits(PelkrandOrdered(L, q.'), Z), '%s: q as a column', c.name);
%!   assert(sameBits(selectedInverse(c.A), Z), '%s: selectedInverse', c.name);
%! end
%! assert(reordered >= numel(cases) - 2);   % all but the two dense ones

%!function yes = sameBitsAsAt(Y, Z, S)
%!  % Y stores exactly S's positions (zeros included), each with Z's bits there.
%!  [i, j, v] = find(Y);
%!  [is, js] = find(S);
%!  want = full(Z(sub2ind(size(Z), i, j)));
%!  yes = isequal(size(Y), size(S)) && isequal([i j], [is js]) && ...
%!        isequal(typecast(v, 'uint64'), typecast(want, 'uint64'));
%!endfunction

%!test
%! % S selects: A's own pattern and the diagonal, by the lean sweep, carry the
%! % bits of the whole pattern's entries; so do selectedInverse's 'Pattern'
%! % options and marginalVariances.
%! cases = spdTestMatrices();
%! cases(end+1) = struct('name', 'grid 40 x 40', 'A', gridLaplacian([40 40]) + 0.01*speye(1600));
%! for c = cases
%!   [L, p, q] = chol(c.A, 'lower', 'vector');
%!   n = rows(c.A);
%!   Z = PelkrandOrdered(L, q);
%!   onA = PelkrandOrdered(L, q, c.A);
%!   assert(sameBitsAsAt(onA, Z, c.A), '%s: A''s pattern', c.name);
%!   assert(sameBitsAsAt(PelkrandOrdered(L, q, speye(n)), Z, speye(n)), '%s: diagonal', c.name);
%!   assert(sameBits(selectedInverse(c.A, 'Pattern', 'A'), onA), '%s: selectedInverse A', c.name);
%!   assert(sameBits(selectedInverse(c.A, 'pattern', 'factor'), Z), '%s: selectedInverse factor', c.name);
%!   v = marginalVariances(c.A);
%!   assert(iscolumn(v) && ~issparse(v));
%!   assert(isequal(typecast(v, 'uint64'), typecast(full(diag(Z)), 'uint64')), '%s: variances', c.name);
%!   % From the caller's own factor and permutation: the same bits.
%!   assert(sameBits(selectedInverse(L, q), Z), '%s: selectedInverse(L, q)', c.name);
%!   assert(sameBits(selectedInverse(L, q, 'Threads', 3), Z), '%s: selectedInverse(L, q) on 3', c.name);
%!   assert(sameBitsAsAt(selectedInverse(L, q, 'Pattern', 'diagonal'), Z, speye(n)), ...
%!          '%s: selectedInverse(L, q) diagonal', c.name);
%!   assert(isequal(typecast(marginalVariances(L, q, 'Threads', 2), 'uint64'), typecast(v, 'uint64')), ...
%!          '%s: marginalVariances(L, q)', c.name);
%! end
%! [L, p, q] = chol(speye(3), 'lower', 'vector');
%! assert(strcmp(errorOf(@() selectedInverse(L, q, 'Pattern', 'A'), 1), ...
%!               'selectedInverse: From a factor, ''Pattern'' must be ''factor'' or ''diagonal''.'));
%! assert(strcmp(errorOf(@() selectedInverse(L, [1 1 2]), 1), ...
%!               'PelkrandOrdered: q should hold each of 1:n once'));
%! assert(strcmp(errorOf(@() selectedInverse(speye(3), 'Pattern', 'L'), 1), ...
%!               'selectedInverse: ''Pattern'' must be ''factor'', ''A'' or ''diagonal''.'));
%! assert(strcmp(errorOf(@() selectedInverse(speye(3), 'Shape', 'A'), 1), ...
%!               'selectedInverse: call as Z = selectedInverse(A) or selectedInverse(L, q), with name-value pairs ''Pattern'', P and ''Threads'', K.'));

%!test
%! % A hand-made permutation that is its own inverse nowhere, on a factor
%! % with fill, and n = 1.
%! A = gridLaplacian([6 5]) + 0.1*speye(30);
%! q = [2:30 1];
%! L = chol(A(q, q), 'lower');
%! Z = PelkrandOrdered(L, q);
%! assert(sameBits(Z, permutedInOctave(L, q)));
%! P = storedPattern(Z);
%! assert(all(P(storedPattern(A))));
%! assert(full(Z(P)), inv(full(A))(P), 1e-13);
%! assert(sameBits(PelkrandOrdered(sparse(2), 1), sparse(0.25)));

%!test
%! % Every thread count gives the bits of one thread.
%! A = gridLaplacian([30 30]) + 0.01 * speye(900);
%! [L, p, q] = chol(A, 'lower', 'vector');
%! Z = PelkrandOrdered(L, q);
%! onA = PelkrandOrdered(L, q, A);
%! for threads = [1 2 3 7 16]
%!   assert(sameBits(PelkrandOrdered(L, q, threads), Z), '%d threads', threads);
%!   assert(sameBits(PelkrandOrdered(L, q, A, threads), onA), '%d threads, A''s pattern', threads);
%!   assert(sameBits(PelkrandOrderedOct(L, q, threads), Z), '%d threads, .oct', threads);
%!   assert(sameBits(PelkrandOrderedOct(L, q, A, threads), onA), '%d threads, .oct, A''s pattern', threads);
%!   assert(sameBits(selectedInverse(A, 'Threads', threads, 'Pattern', 'A'), onA), ...
%!          '%d threads, selectedInverse A', threads);
%!   assert(isequal(typecast(marginalVariances(A, 'Threads', threads), 'uint64'), ...
%!                  typecast(full(diag(Z)), 'uint64')), '%d threads, variances', threads);
%! end
%! assert(strcmp(errorOf(@() marginalVariances(A, 'Pattern', 'A'), 1), ...
%!               'marginalVariances: call as v = marginalVariances(A) or marginalVariances(L, q), with ''Threads'', K after either.'));

%!test
%! n = 5;  e = ones(n, 1);
%! A = spdiags([-e 3*e -e], -1:1, n, n);
%! [L, p, q] = chol(A, 'lower', 'vector');
%! Lgap = L;  Lgap(2, 2) = 0;             % column 2 lacks its diagonal
%! [io, jo] = find(full(PelkrandOrdered(L, q)) == 0, 1);
%! outside = sparse(io, jo, 1, n, n);     % a position the factor's pattern lacks
%! % The MEX module and the .oct function, message for message.
%! for module = {@PelkrandOrdered, @PelkrandOrderedOct}
%!   f = module{1};
%!   cases = {
%!     'two outputs',       @() f(L, q), 2,          'Function returns ONE value.'
%!     'no argument',       @() f(), 1,              'Two arguments are required: the L-matrix and the permutation q.'
%!     'one argument',      @() f(L), 1,             'Two arguments are required: the L-matrix and the permutation q.'
%!     'fifth argument',    @() f(L, q, L, 2, []), 1, 'Options after the thread count are not supported: call as PelkrandOrdered(L, q, [S,] threads).'
%!     'full S',            @() f(L, q, [], 2), 1,   'Third argument should be a sparse, double matrix.'
%!     'logical S',         @() f(L, q, L ~= 0), 1,  'Third argument should be a sparse, double matrix or a whole number of threads from 1 to 1024.'
%!     'S 5 by 4',          @() f(L, q, L(:, 1:4)), 1, 'S-matrix should be of same size as L-matrix'
%!     'S outside',         @() f(L, q, outside), 1, 'The selected pattern has an entry outside the lower triangle of the factor''s pattern.'
%!     'no thread count',   @() f(L, q, []), 1,      'Third argument should be a sparse, double matrix or a whole number of threads from 1 to 1024.'
%!     'zero threads',      @() f(L, q, 0), 1,       'Third argument should be a sparse, double matrix or a whole number of threads from 1 to 1024.'
%!     'int32 threads',     @() f(L, q, int32(2)), 1, 'Third argument should be a sparse, double matrix or a whole number of threads from 1 to 1024.'
%!     'zero threads after S', @() f(L, q, L, 0), 1, 'Fourth argument should be a whole number of threads from 1 to 1024.'
%!     'full L',            @() f(full(L), q), 1,    'First argument should be a sparse, double matrix.'
%!     'logical L',         @() f(L ~= 0, q), 1,     'First argument should be a sparse, double matrix.'
%!     'complex L',         @() f(1i * L, q), 1,     'First argument should be a sparse, double matrix.'
%!     'empty L',           @() f(sparse(0, 0), []), 1, 'First argument should be a sparse, double matrix.'
%!     'sparse q',          @() f(L, sparse(q)), 1,  'Second argument should be a real double vector.'
%!     'int32 q',           @() f(L, int32(q)), 1,   'Second argument should be a real double vector.'
%!     'complex q',         @() f(L, 1i * q), 1,     'Second argument should be a real double vector.'
%!     'matrix q',          @() f(L, [q; q]), 1,     'Second argument should be a real double vector.'
%!     'L 5 by 4',          @() f(L(:, 1:4), q), 1,  'L-matrix should be square'
%!     'q too short',       @() f(L, q(1:4)), 1,     'q should have one entry for each column of L'
%!     'q 1 by 0',          @() f(L, zeros(1, 0)), 1, 'q should have one entry for each column of L'
%!     'q empty',           @() f(L, []), 1,         'Second argument should be a real double vector.'
%!     'q 0-based',         @() f(L, q - 1), 1,      'q should hold each of 1:n once'
%!     'q past n',          @() f(L, [q(1:4) 6]), 1, 'q should hold each of 1:n once'
%!     'q fraction',        @() f(L, [q(1:4) 4.5]), 1, 'q should hold each of 1:n once'
%!     'q NaN',             @() f(L, [q(1:4) NaN]), 1, 'q should hold each of 1:n once'
%!     'q repeats',         @() f(L, [q(1:4) q(1)]), 1, 'q should hold each of 1:n once'
%!     'upper factor',      @() f(L.', q), 1,        'The factor is not in lower CSC form with each column''s diagonal first and rows ascending.'
%!     'lacks a diagonal',  @() f(Lgap, q), 1,       'The factor is not in lower CSC form with each column''s diagonal first and rows ascending.'
%!   };
%!   for k = 1:rows(cases)
%!     msg = errorOf(cases{k, 2}, cases{k, 3});
%!     assert(strcmp(msg, ['PelkrandOrdered: ' cases{k, 4}]), '%s, %s: got "%s"', func2str(f), cases{k, 1}, msg);
%!   end
%!   % The module keeps nothing from a failed call.
%!   assert(sameBits(f(L, q), permutedInOctave(L, q)));
%! end

%!test
%! % Octave takes the help from PelkrandOrdered.m and the calls to the module.
%! where = which('PelkrandOrdered');
%! assert(strcmp(where(end-numel(mexext):end), ['.' mexext]), 'PelkrandOrdered resolves to %s', where);
%! assert(exist(fullfile(fileparts(where), 'PelkrandOrdered.m'), 'file'), 2);
%! txt = evalc('help PelkrandOrdered');
%! for phrase = {'Entries of inv(A) in A''s own order from a permuted lower Cholesky factor.', ...
%!               'Z = PELKRANDORDERED(L, q)', 'Example', 'q should hold each of 1:n once', ...
%!               'See also SELECTEDINVERSE'}
%!   assert(~isempty(strfind(txt, phrase{1})), 'help PelkrandOrdered lacks "%s"', phrase{1});
%! end
