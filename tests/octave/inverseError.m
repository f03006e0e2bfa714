function [err, onPattern] = inverseError(Z, Sigma, P)
% [err, onPattern] = inverseError(Z, Sigma, P): the largest difference between
% Z and the reference inverse Sigma at the positions of the logical pattern P,
% relative to Sigma's largest entry; onPattern: Z stores exactly the positions of P.
P = logical(P);
err = max(abs(Z(P) - Sigma(P))) / max(abs(Sigma(:)));
onPattern = isequal(storedPattern(Z), P);
end
