function A = gridLaplacian(dims)
% A = gridLaplacian(dims): the graph Laplacian of the grid with dims points
% along each axis (nearest neighbours, Neumann boundary); singular, add a shift.
A = sparse(0, 0);
for k = 1:numel(dims)
  m = dims(k);
  D = spdiags([-ones(m, 1) ones(m, 1)], [0 1], m - 1, m);   % differences
  T = D.' * D;                                             % path Laplacian
  if k == 1
    A = T;
  else
    A = kron(T, speye(size(A, 1))) + kron(speye(m), A);
  end
end
end
