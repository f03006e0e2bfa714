function v = pelkrand_version()
%PELKRAND_VERSION Version of the Pelkrand toolbox.
%   V = PELKRAND_VERSION() returns the version as a character vector of the
%   form 'major.minor.patch'. This file holds the one copy of the number:
%   PELKRAND_INSTALL prints it, the Octave package takes its version from it
%   and the Version line of Contents.m must agree with it.
%
%   See also PELKRAND, PELKRAND_INSTALL.

v = '0.3.0';
end
