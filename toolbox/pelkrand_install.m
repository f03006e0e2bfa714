function pelkrand_install()
%PELKRAND_INSTALL Build the Pelkrand modules with this host's own mex compiler.
%   PELKRAND_INSTALL compiles, from the Pelkrand source tree, the gateway
%   mex/Pelkrand.cpp with every kernel/*.cpp and frontend/*.cpp into the
%   module Pelkrand.<ext>, and mex/PelkrandOrdered.cpp with the same into
%   PelkrandOrdered.<ext>, in the folder that holds this file, beside
%   their .m files and the toolbox's others, and then checks the result. It
%   runs from any current folder, in MATLAB (mex -R2017b: 64-bit sparse
%   indices, the separate complex API) and in GNU Octave (mkoctfile --mex),
%   on Linux, macOS and Windows. ext is mexext: mexw64, mexmaci64,
%   mexmaca64 or mexa64 in MATLAB, mex in Octave. In Octave it compiles
%   mex/PelkrandOrderedOct.cpp with the same folders into
%   PelkrandOrderedOct.oct as well (mkoctfile): PelkrandOrdered's call on
%   Octave's own sparse matrices, which SELECTEDINVERSE and
%   MARGINALVARIANCES prefer there. The folder is added to the path for this
%   session when it is not on it already; SAVEPATH keeps it.
%
%   Compiler flags: C++17, optimised, and every product rounded before it is
%   added (no fused multiply-add), so the module gives the same bits as every
%   other build of Pelkrand:
%     GCC, Clang            -std=c++17 -O3 -ffp-contract=off
%     MinGW-w64             the same, and -static: MATLAB ships no MinGW
%                           runtime, so the C++ runtime, libgcc and
%                           winpthreads go into the module
%     Microsoft Visual C++  /std:c++17 /O2 /fp:precise /EHs
%   The kernel's sources turn contraction off by pragma as well, and for
%   Visual C++ 2019, which contracts under /fp:precise, the pragma is what
%   holds; -ffp-contract=off stays as a second guard. /EHs (not /EHsc): a
%   host error may unwind through the module's calls of the host's C API.
%
%   Self-check: for a 2-D grid Laplacian A (n = 100) it compares
%   Pelkrand(R, R, []) on the pattern of R = chol(A) with inv(full(A)), the
%   results of the upper and the lower form of the factor with each other
%   bit for bit, and PelkrandOrdered(L, q) for [L, p, q] = chol(A, 'lower',
%   'vector') with Pelkrand(L, L, []) put in A's order, bit for bit, and in
%   Octave PelkrandOrderedOct(L, q) with PelkrandOrdered(L, q). It prints one
%   line when all hold and raises an error otherwise.
%
%   Setting up a compiler
%     MATLAB  run "mex -setup C++"; on Windows install MinGW-w64 (Add-Ons)
%             or Visual Studio 2019 or later, on macOS Xcode, on Linux g++.
%     Octave  install the Octave development package (Debian/Ubuntu:
%             liboctave-dev) and a C++ compiler.
%
%   Example
%     addpath('/path/to/Pelkrand/toolbox');
%     pelkrand_install
%     savepath                       % keeps the folder on the path
%
%   See also PELKRAND, SELECTEDINVERSE, PELKRAND_VERSION, MEX.

toolboxDir = fileparts(mfilename('fullpath'));
rootDir = fileparts(toolboxDir);
release = pelkrand_version();
% Each module: its gateway mex/<name>.cpp and the folders whose every .cpp it links.
modules = {'Pelkrand',        {'kernel', 'frontend'}
           'PelkrandOrdered', {'kernel', 'frontend'}};
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  % PelkrandOrdered's call as an .oct function, which the toolbox prefers in Octave.
  modules(end + 1, :) = {'PelkrandOrderedOct', {'kernel', 'frontend'}};
end
targets = cell(1, size(modules, 1));
for k = 1:size(modules, 1)
  targets{k} = buildModule(modules{k, 1}, modules{k, 2}, rootDir, toolboxDir, release);
end
if ~isOnPath(toolboxDir)
  addpath(toolboxDir);
  fprintf('Added %s to the path for this session (savepath keeps it).\n', toolboxDir);
end
selfCheck(release, toolboxDir, modules(:, 1), targets);
end

function target = buildModule(name, folders, rootDir, toolboxDir, release)
% Compiles the gateway mex/<name>.cpp with every .cpp of the given folders of the
% tree into <toolboxDir>/<name>.<mexext>; returns the module's file name.
gateway = fullfile(rootDir, 'mex', [name '.cpp']);
includeDirs = cellfun(@(d) fullfile(rootDir, d), folders, 'UniformOutput', false);
sources = {gateway};
missing = exist(gateway, 'file') ~= 2;
for k = 1:numel(includeDirs)
  % Every file: sources that do not fit this processor compile to nothing.
  files = dir(fullfile(includeDirs{k}, '*.cpp'));
  missing = missing || isempty(files);
  names = sort({files.name});
  sources = [sources, cellfun(@(f) fullfile(includeDirs{k}, f), names, 'UniformOutput', false)]; %#ok<AGROW>
end
if missing
  error('pelkrand_install:noSources', ...
        ['pelkrand_install: mex/%s.cpp and %s/*.cpp were not found in %s; ' ...
         'run pelkrand_install from the toolbox folder of a complete Pelkrand source tree.'], ...
        name, strjoin(folders, '/*.cpp and '), rootDir);
end

if strcmp(name, 'PelkrandOrderedOct')
  target = fullfile(toolboxDir, [name '.oct']);
else
  target = fullfile(toolboxDir, [name '.' mexext]);
end
clear(name);          % a loaded module would keep its old code (and lock its file on Windows)
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  buildWithOctave(release, target, includeDirs, sources);
else
  buildWithMatlab(release, target, includeDirs, sources);
end
if exist(target, 'file') == 0
  error('pelkrand_install:noModule', 'pelkrand_install: the build reported success but %s is missing.', target);
end
clear(name);
rehash;
end

function buildWithOctave(release, target, includeDirs, sources)
% mkoctfile --mex (mkoctfile alone for an .oct target), run directly so that the
% compiler's messages (on stderr) are captured and a missing compiler can be told
% from an error in the sources.
bindir = feval('__octave_config_info__', 'bindir');
exeext = feval('__octave_config_info__', 'EXEEXT');
tool = fullfile(bindir, ['mkoctfile' exeext]);
if exist(tool, 'file') ~= 2
  tool = fullfile(bindir, 'mkoctfile');
end
if exist(tool, 'file') ~= 2
  error('pelkrand_install:noCompiler', ...
        'pelkrand_install: mkoctfile was not found in %s. %s', bindir, octaveSetupHint());
end
flags = strjoin(mexCompilerFlags('octave'), ' ');
[~, ~, ext] = fileparts(target);
kind = {'--mex'};
if strcmp(ext, '.oct')
  kind = {};
end
fprintf('Pelkrand %s: building %s with mkoctfile %s, CXXFLAGS %s\n', release, target, strjoin(kind, ' '), flags);
% mkoctfile takes CXXFLAGS from the environment in place of its configured ones.
savedFlags = getenv('CXXFLAGS');
restoreFlags = onCleanup(@() restoreEnvironment('CXXFLAGS', savedFlags)); %#ok<NASGU>
setenv('CXXFLAGS', flags);
args = [kind, strcat('-I', includeDirs), {'-o', target}, sources];
command = ['"' tool '"' sprintf(' "%s"', args{:}) ' 2>&1'];
[status, output] = system(command);
if ~isempty(strtrim(output))
  fprintf('%s\n', strtrim(output));
end
if status ~= 0
  if toolchainMissing(output)
    error('pelkrand_install:noCompiler', ...
          'pelkrand_install: the C++ compiler or Octave''s headers are missing. %s', octaveSetupHint());
  end
  error('pelkrand_install:buildFailed', ...
        'pelkrand_install: mkoctfile %s exited with status %d; its messages are above.', strjoin(kind, ' '), status);
end
end

function buildWithMatlab(release, target, includeDirs, sources)
compiler = [];
try
  compiler = mex.getCompilerConfigurations('C++', 'Selected');
catch
  compiler = [];
end
if isempty(compiler)
  error('pelkrand_install:noCompiler', ...
        'pelkrand_install: no C++ compiler is set up for mex. %s', matlabSetupHint());
end
flags = mexCompilerFlags(compilerKind(compiler(1)));
fprintf('Pelkrand %s: building %s with mex -R2017b (%s), %s\n', ...
        release, target, compilerName(compiler(1)), strjoin(flags, ', '));
[outdir, name] = fileparts(target);
args = [{'-R2017b', '-outdir', outdir, '-output', name}, strcat('-I', includeDirs), flags, sources];
mex(args{:});
end

function kind = compilerKind(compiler)
% 'msvc' for Visual C++ and the compilers that take its options, 'mingw' for
% MinGW-w64 (GCC's options, Windows' DLLs), 'gcc' for GCC and Clang elsewhere.
words = '';
for field = {'ShortName', 'Name', 'Manufacturer'}
  try
    words = [words ' ' compiler.(field{1})]; %#ok<AGROW>
  catch
  end
end
if ~isempty(regexpi(words, 'mingw', 'once'))
  kind = 'mingw';
elseif ispc && ~isempty(regexpi(words, 'msvc|microsoft|visual c', 'once'))
  kind = 'msvc';
else
  kind = 'gcc';
end
end

function name = compilerName(compiler)
name = 'the selected C++ compiler';
try
  name = compiler.Name;
catch
end
end

function yes = toolchainMissing(output)
% A compiler that cannot be run, or Octave's mex.h absent, as opposed to an
% error in the sources (which names one of them).
yes = false;
lines = regexp(output, '[^\r\n]+', 'match');
for k = 1:numel(lines)
  s = lines{k};
  noTool = ~isempty(regexp(s, 'not found|not recognized as an internal or external command|cannot execute', 'once'));
  noFile = ~isempty(strfind(s, 'No such file')) && ...
           (~isempty(strfind(s, 'mex.h')) || isempty(regexp(s, '\.(cpp|h)[:'']', 'once')));
  if noTool || noFile
    yes = true;
    return;
  end
end
end

function restoreEnvironment(name, value)
if isempty(value)
  unsetenv(name);
else
  setenv(name, value);
end
end

function hint = octaveSetupHint()
hint = ['To build Pelkrand, install the Octave development package ' ...
        '(Debian/Ubuntu: liboctave-dev) and a C++ compiler.'];
end

function hint = matlabSetupHint()
hint = ['Run `mex -setup C++`; on Windows install MinGW-w64 via Add-Ons or ' ...
        'Visual Studio 2019+; on macOS Xcode; on Linux g++.'];
end

function yes = isOnPath(folder)
entries = regexp(path, regexptranslate('escape', pathsep), 'split');
if ispc
  yes = any(strcmpi(entries, folder));
else
  yes = any(strcmp(entries, folder));
end
end

function selfCheck(release, toolboxDir, names, targets)
% Runs in the modules' folder: the current folder comes first on the path, so
% the calls reach the modules just built even when others are on the path.
here = pwd;
back = onCleanup(@() cd(here)); %#ok<NASGU>
cd(toolboxDir);
for k = 1:numel(names)
  found = which(names{k});
  if ~strcmp(canonicalFile(found), canonicalFile(targets{k}))
    error('pelkrand_install:selfCheck', ...
          'Pelkrand %s self-check failed: %s resolves to "%s", not to %s.', ...
          release, names{k}, found, targets{k});
  end
end
k = 10;  e = ones(k, 1);
T = spdiags([-e 2*e -e], -1:1, k, k);
A = kron(speye(k), T) + kron(T, speye(k));       % 2-D grid Laplacian, n = 100
R = chol(A);                                     % upper form, A = R'*R
Zu = Pelkrand(R, R, []);
Zl = Pelkrand(R', R', []);
Sigma = inv(full(A));
P = full(R ~= 0 | R' ~= 0);
Z = full(Zu);
err = max(abs(Z(P) - Sigma(P)) ./ abs(Sigma(P)));
if ~(err <= 1e-12) || any(Z(~P) ~= 0)
  error('pelkrand_install:selfCheck', ...
        'Pelkrand %s self-check failed: max relative error %.3g against inv(full(A)) on the factor''s pattern (at most 1e-12 expected, and nothing stored elsewhere).', ...
        release, err);
end
[iu, ju] = find(Zu);
[il, jl] = find(Zl);
sameBits = isequal(iu, il) && isequal(ju, jl) && ...
           isequal(typecast(Z(:), 'uint64'), typecast(reshape(full(Zl), [], 1), 'uint64'));
if ~sameBits
  error('pelkrand_install:selfCheck', ...
        'Pelkrand %s self-check failed: the lower and the upper form of the factor give different bits.', release);
end
[L, ~, q] = chol(A, 'lower', 'vector');
Zp = Pelkrand(L, L, []);
inverseOrder(q) = 1:numel(q);
Zq = Zp(inverseOrder, inverseOrder);
Zo = PelkrandOrdered(L, q);
[iq, jq, vq] = find(Zq);
[io, jo, vo] = find(Zo);
if ~(isequal(iq, io) && isequal(jq, jo) && isequal(typecast(vq, 'uint64'), typecast(vo, 'uint64')))
  error('pelkrand_install:selfCheck', ...
        'Pelkrand %s self-check failed: PelkrandOrdered differs from Pelkrand''s result put in A''s order.', release);
end
if any(strcmp(names, 'PelkrandOrderedOct'))
  [ic, jc, vc] = find(PelkrandOrderedOct(L, q));
  if ~(isequal(ic, io) && isequal(jc, jo) && isequal(typecast(vc, 'uint64'), typecast(vo, 'uint64')))
    error('pelkrand_install:selfCheck', ...
          'Pelkrand %s self-check failed: PelkrandOrderedOct differs from PelkrandOrdered.', release);
  end
end
fprintf(['Pelkrand %s self-check passed: max relative error %.1e against inv(full(A)), ' ...
         'lower and upper forms identical bit for bit, PelkrandOrdered identical in A''s order\n'], ...
        release, err);
end

function f = canonicalFile(f)
% which() and fullfile() may spell one file differently (separators, links, case).
if exist('OCTAVE_VERSION', 'builtin') ~= 0
  f = feval('canonicalize_file_name', f);
elseif ispc
  f = lower(strrep(f, '/', '\'));
end
end
