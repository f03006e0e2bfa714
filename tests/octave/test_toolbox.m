% The user-facing files beside the module: the help text of Pelkrand (calls
% still reach the MEX file), the toolbox's Contents.m and version, and
% selectedInverse against inv(full(A)).

%!function d = toolboxFolder()
%!  % The toolbox on the path (an installed copy or a package), else the source tree's.
%!  d = fileparts(which('pelkrand_version'));
%!  if isempty(d)
%!    d = fullfile(fileparts(which('test_toolbox')), '..', '..', 'toolbox');
%!  end
%!  d = canonicalize_file_name(d);
%!endfunction

%!test
%! % Octave takes the help from Pelkrand.m and the calls to Pelkrand.mex.
%! assert(exist('Pelkrand'), 3);
%! where = which('Pelkrand');
%! assert(strcmp(where(end-numel(mexext):end), ['.' mexext]), 'Pelkrand resolves to %s', where);
%! assert(exist(fullfile(fileparts(where), 'Pelkrand.m'), 'file'), 2);
%! assert(full(Pelkrand(sparse(2), sparse(1))), 1 / 4);   % Pelkrand.m itself would fail
%! txt = evalc('help Pelkrand');
%! for phrase = {'Selected entries of the inverse of a sparse SPD matrix from its Cholesky factor.', ...
%!               'Z = PELKRAND(R, S, V)', 'Trailing block', 'Example', ...
%!               'V-matrix has zeros on the diagonal', 'See also SELECTEDINVERSE'}
%!   assert(~isempty(strfind(txt, phrase{1})), 'help Pelkrand lacks "%s"', phrase{1});
%! end
%! txt = evalc('help selectedInverse');
%! assert(~isempty(strfind(txt, 'Entries of inv(A) on the pattern of A''s sparse Cholesky factor.')));
%! assert(~isempty(strfind(txt, 'A is not positive definite.')));

%!test
%! % help on the toolbox folder shows Contents.m: one line for each function in
%! % the folder and no other, under the Version line that pelkrand_version gives.
%! d = toolboxFolder();
%! txt = evalc('help(d)');
%! listed = regexp(txt, '\n +(\w+) +- ', 'tokens');
%! listed = sort(cellfun(@(t) t{1}, listed, 'UniformOutput', false));
%! files = dir(fullfile(d, '*.m'));
%! [~, present] = cellfun(@fileparts, {files.name}, 'UniformOutput', false);
%! present = sort(setdiff(present, {'Contents'}));
%! assert(listed, present);
%! assert(all(ismember({'Pelkrand', 'selectedInverse', 'pelkrand_version'}, listed)));
%! here = pwd;
%! unwind_protect
%!   cd(d);                     % the folder's own pelkrand_version, on the path or not
%!   v = pelkrand_version();
%! unwind_protect_cleanup
%!   cd(here);
%! end_unwind_protect
%! assert(ischar(v) && ~isempty(regexp(v, '^\d+\.\d+\.\d+$', 'once')), 'version "%s"', v);
%! line = regexp(txt, '\n *Version (\S+)', 'tokens', 'once');
%! assert(~isempty(line) && strcmp(line{1}, v), 'Contents.m has no Version line for %s', v);

%!test
%! % inv(A) on a pattern that contains A's, in A's own order, exactly symmetric.
%! cases = spdTestMatrices();
%! for c = cases
%!   Z = selectedInverse(c.A);
%!   Sigma = inv(full(c.A));
%!   P = storedPattern(Z);
%!   assert(isequal(P, P.') && isequal(Z, Z.'), '%s: not symmetric', c.name);
%!   assert(all(P(storedPattern(c.A))), '%s: pattern of A not covered', c.name);
%!   err = inverseError(Z, Sigma, P);
%!   assert(err <= 8 * eps * cond(full(c.A)), '%s: relative error %g', c.name, err);
%!   assert(full(diag(Z)), diag(Sigma), 8 * eps * cond(full(c.A)) * max(diag(Sigma)));
%! end

%!test
%! % Factors that an upper-form call would misread (last column only its
%! % diagonal), a diagonal matrix and n = 1.
%! n = 6;  e = ones(n, 1);
%! T = spdiags([-e 3*e -e], -1:1, n, n);
%! for A = {blkdiag(T, 2), blkdiag(2, T), spdiags((1:5)', 0, 5, 5), sparse(4)}
%!   Z = selectedInverse(A{1});
%!   Sigma = inv(full(A{1}));
%!   P = storedPattern(Z);
%!   assert(inverseError(Z, Sigma, P) <= 8 * eps * cond(full(A{1})));
%!   assert(all(P(storedPattern(A{1}))));
%! end
%! assert(isequal(size(selectedInverse(sparse(0, 0))), [0 0]));

%!test
%! % 'Threads': the bits of one thread for every count, the default included.
%! A = gridLaplacian([40 40]) + 0.01 * speye(1600);
%! Z = selectedInverse(A, 'Threads', 1);
%! same = @(X) isequal(storedPattern(X), storedPattern(Z)) && ...
%!             isequal(typecast(nonzeros(X), 'uint64'), typecast(nonzeros(Z), 'uint64'));
%! assert(same(selectedInverse(A)));
%! for threads = [2 3 7 16 1024]
%!   assert(same(selectedInverse(A, 'threads', threads)), '%d threads', threads);
%! end

%!test
%! cases = {
%!   'full',          @() selectedInverse(eye(3)),         'selectedInverse: A must be a sparse, real, double matrix (use sparse(A)).'
%!   'complex',       @() selectedInverse(1i * speye(3)),  'selectedInverse: A must be a sparse, real, double matrix (use sparse(A)).'
%!   'logical',       @() selectedInverse(speye(3) > 0),   'selectedInverse: A must be a sparse, real, double matrix (use sparse(A)).'
%!   'not square',    @() selectedInverse(sparse(ones(2, 3))), 'selectedInverse: A must be square.'
%!   'not symmetric', @() selectedInverse(sparse([2 1; 0 2])), 'selectedInverse: A must be symmetric.'
%!   'indefinite',    @() selectedInverse(sparse([1 2; 2 1])), 'selectedInverse: A is not positive definite.'
%!   'negative',      @() selectedInverse(-speye(3)),      'selectedInverse: A is not positive definite.'
%!   'no argument',   @() selectedInverse(),               'selectedInverse: call as Z = selectedInverse(A) or selectedInverse(L, q), with name-value pairs ''Pattern'', P and ''Threads'', K.'
%!   'unknown option', @() selectedInverse(speye(3), 'Workers', 2), 'selectedInverse: call as Z = selectedInverse(A) or selectedInverse(L, q), with name-value pairs ''Pattern'', P and ''Threads'', K.'
%!   'no thread count', @() selectedInverse(speye(3), 'Threads'), 'selectedInverse: call as Z = selectedInverse(A) or selectedInverse(L, q), with name-value pairs ''Pattern'', P and ''Threads'', K.'
%!   'zero threads',  @() selectedInverse(speye(3), 'Threads', 0), 'selectedInverse: ''Threads'' must be a whole number from 1 to 1024.'
%!   '1025 threads',  @() selectedInverse(speye(3), 'Threads', 1025), 'selectedInverse: ''Threads'' must be a whole number from 1 to 1024.'
%!   'half a thread', @() selectedInverse(speye(3), 'Threads', 1.5), 'selectedInverse: ''Threads'' must be a whole number from 1 to 1024.'
%!   'two counts',    @() selectedInverse(speye(3), 'Threads', [2 2]), 'selectedInverse: ''Threads'' must be a whole number from 1 to 1024.'
%! };
%! for k = 1:rows(cases)
%!   msg = '';
%!   try
%!     cases{k, 2}();
%!   catch err
%!     msg = err.message;
%!   end
%!   assert(strcmp(msg, cases{k, 3}), '%s: got "%s"', cases{k, 1}, msg);
%! end

%!test
%! % The default thread count is nproc's, which honours OMP_NUM_THREADS, for A
%! % and for a factor, in both functions: a stand-in module first on the path
%! % records the count it is given. In Octave the functions call the .oct one.
%! stand_in = tempname();
%! mkdir(stand_in);
%! for name = {'PelkrandOrdered', 'PelkrandOrderedOct'}
%!   fid = fopen(fullfile(stand_in, [name{1} '.m']), 'w');
%!   fprintf(fid, 'function Z = %s(L, q, varargin)\n', name{1});
%!   fprintf(fid, '  global pelkrandThreadsSeen pelkrandModulesSeen\n');
%!   fprintf(fid, '  pelkrandThreadsSeen(end + 1) = varargin{end};\n');
%!   fprintf(fid, '  pelkrandModulesSeen{end + 1} = ''%s'';\n', name{1});
%!   fprintf(fid, '  Z = speye(size(L, 1));\n');
%!   fprintf(fid, 'end\n');
%!   fclose(fid);
%! end
%! global pelkrandThreadsSeen pelkrandModulesSeen
%! previous = getenv('OMP_NUM_THREADS');
%! unwind_protect
%!   addpath(stand_in, '-begin');
%!   rehash();
%!   A = sparse([4 1 0; 1 4 1; 0 1 4]);
%!   [L, ~, q] = chol(A, 'lower', 'vector');
%!   for count = {'', '3'}
%!     setenv('OMP_NUM_THREADS', count{1});
%!     pelkrandThreadsSeen = [];
%!     pelkrandModulesSeen = {};
%!     selectedInverse(A);
%!     selectedInverse(A, 'Pattern', 'A');
%!     selectedInverse(L, q);
%!     marginalVariances(A);
%!     marginalVariances(L, q);
%!     assert(pelkrandThreadsSeen, repmat(min(nproc(), 1024), 1, 5));
%!     assert(pelkrandModulesSeen, repmat({'PelkrandOrderedOct'}, 1, 5));
%!   end
%!   assert(nproc(), 3);
%! unwind_protect_cleanup
%!   setenv('OMP_NUM_THREADS', previous);
%!   rmpath(stand_in);
%!   confirm_recursive_rmdir(false, 'local');
%!   rmdir(stand_in, 's');
%!   clear -global pelkrandThreadsSeen pelkrandModulesSeen
%!   rehash();
%! end_unwind_protect
