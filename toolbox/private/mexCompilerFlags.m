function flags = mexCompilerFlags(kind)
%MEXCOMPILERFLAGS The compiler settings pelkrand_install builds with, per compiler.
%   FLAGS = MEXCOMPILERFLAGS(KIND) for KIND
%     'octave'  mkoctfile's CXXFLAGS, one flag a cell
%     'gcc'     MATLAB's mex with GCC or Clang (Linux, macOS)
%     'mingw'   MATLAB's mex with MinGW-w64
%     'msvc'    MATLAB's mex with Visual C++
%   For MATLAB, FLAGS holds mex's VARIABLE=VALUE arguments.
%
%   Every setting rounds each product before it is added: -ffp-contract=off
%   for GCC, Clang and MinGW-w64, a second guard beside the kernel's pragma;
%   /fp:precise for Visual C++, where the kernel's pragma fp_contract(off) is
%   what holds, since Visual C++ 2019 contracts under /fp:precise. /EHs, not
%   /EHsc, since a host error may unwind through the module's extern "C" calls;
%   GCC and Clang assume that such calls may throw. MinGW-w64 links -static:
%   MATLAB ships no MinGW runtime (libstdc++, libgcc, winpthreads).
gnu = {'-std=c++17', '-O3', '-ffp-contract=off', '-DNDEBUG'};
switch kind
  case 'octave'
    flags = gnu;
  case 'gcc'
    flags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off', 'CXXOPTIMFLAGS=-O3 -DNDEBUG'};
  case 'mingw'
    flags = {'CXXFLAGS=$CXXFLAGS -std=c++17 -ffp-contract=off', 'CXXOPTIMFLAGS=-O3 -DNDEBUG', ...
             'LDFLAGS=$LDFLAGS -static'};
  case 'msvc'
    flags = {'COMPFLAGS=$COMPFLAGS /std:c++17 /fp:precise /EHs /EHc-', 'OPTIMFLAGS=/O2 /DNDEBUG'};
  otherwise
    error('pelkrand_install:compilerKind', 'pelkrand_install: unknown compiler kind ''%s''.', kind);
end
end
