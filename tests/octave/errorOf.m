function msg = errorOf(f, nout)
% msg = errorOf(f, nout): the message of the error that calling f with nout
% outputs raises, or '' when the call returns.
msg = '';
out = cell(1, nout);
try
  [out{:}] = f();
catch err
  msg = err.message;
end
end
