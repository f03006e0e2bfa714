function Z = orderedInverse(varargin)
%ORDEREDINVERSE PelkrandOrdered(varargin{:}), or in Octave PelkrandOrderedOct,
%   the same call on Octave's own sparse matrices, where it lies on the path:
%   the same bits and messages, without copying the factor in or Z out.
if exist('PelkrandOrderedOct', 'file')
  Z = PelkrandOrderedOct(varargin{:});
else
  Z = PelkrandOrdered(varargin{:});
end
end
