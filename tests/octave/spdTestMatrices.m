function cases = spdTestMatrices()
% cases = spdTestMatrices(): named sparse SPD matrices, connected, so that the
% last column of every upper factor stores more than its diagonal.
cases = struct('name', {}, 'A', {});
e = @(n) ones(n, 1);

n = 30;                                  % tridiagonal, varying entries
d = 2.5 + sin(1:n)';
cases(end+1) = struct('name', 'tridiagonal', 'A', spdiags([-e(n) d -e(n)], -1:1, n, n));

n = 40;                                  % banded, half-bandwidth 3
B = spdiags([0.3*e(n) -0.7*e(n) 0.2*e(n) 4*e(n) 0.2*e(n) -0.7*e(n) 0.3*e(n)], -3:3, n, n);
cases(end+1) = struct('name', 'banded', 'A', B);

cases(end+1) = struct('name', 'grid2d', 'A', gridLaplacian([9 7]) + 0.01*speye(63));
cases(end+1) = struct('name', 'grid3d', 'A', gridLaplacian([5 4 6]) + 0.01*speye(120));

rand('state', 17); randn('state', 17);   % random sparse, path backbone keeps it connected
n = 80;
S = sprandsym(n, 0.05) + spdiags([e(n) e(n)], [-1 1], n, n);
cases(end+1) = struct('name', 'random', 'A', S + spdiags(sum(abs(S), 2) + 0.1, 0, n, n));

rand('state', 5);                        % dense SPD, stored sparse
M = rand(15);
cases(end+1) = struct('name', 'dense', 'A', sparse(M*M' + 0.5*eye(15)));

cases(end+1) = struct('name', 'bcsstk01', 'A', readSymmetricMtx('bcsstk01'));
cases(end+1) = struct('name', 'bcsstk02', 'A', readSymmetricMtx('bcsstk02'));
cases(end+1) = struct('name', '494_bus', 'A', readSymmetricMtx('494_bus'));
end
