% Pelkrand: selected entries of the inverse of a sparse SPD matrix
% Version 0.3.0 (R2017b) 18-Dec-2026
%
% Selected inversion
%   Pelkrand         - Selected entries of the inverse of a sparse SPD matrix from its Cholesky factor.
%   PelkrandOrdered  - Entries of inv(A) in A's own order from a permuted lower Cholesky factor.
%   selectedInverse  - Entries of inv(A) on the pattern of A's sparse Cholesky factor.
%
% Setup
%   pelkrand_install - Build the Pelkrand modules with this host's own mex compiler.
%   pelkrand_version - Version of the Pelkrand toolbox.
