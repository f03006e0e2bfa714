"""takahashi against the Octave module Pelkrand.mex on the same arguments, bit for bit.

The arguments go to Octave and the results come back in MAT v7 files (IEEE
doubles as they are); the factor is sent back as well, to show that the transfer
keeps every bit. PELKRAND_OCTAVE_MODULE_DIR names the folder holding
Pelkrand.mex (a CMake build puts it in <build>/octave).
"""

import os
import pathlib
import shutil
import subprocess

import numpy as np
import pytest
import scipy.io
import scipy.sparse as sp

import pelkrand
from support import assert_same_bits, bits, cholmod_factor, problem

MODULE_DIR = os.environ.get("PELKRAND_OCTAVE_MODULE_DIR", "")
pytestmark = pytest.mark.skipif(
    not MODULE_DIR,
    reason="PELKRAND_OCTAVE_MODULE_DIR is not set: the folder of the Octave module "
           "Pelkrand.mex, e.g. <build>/octave after cmake --build <build>")


def _cases():
    bus, _ = cholmod_factor(problem("494_bus"), "amd")
    mesh, _ = cholmod_factor(problem("jagmesh7"), "metis")
    grid, _ = cholmod_factor(problem("grid-12"), "natural")
    dense, _ = cholmod_factor(problem("random-40-dense"), "amd")
    n = dense.shape[0]
    lower_ones = sp.csc_matrix(np.tril(np.ones((n, n))))
    rng = np.random.default_rng(5)
    W = rng.uniform(size=(6, 6))
    V = W @ W.T + np.eye(6)
    V = np.tril(V) + np.tril(V, -1).T
    return {
        "494_bus AMD, lower": (bus, bus, None),
        "494_bus AMD, upper": (sp.csc_matrix(bus.T), sp.csc_matrix(bus.T), None),
        "jagmesh7 METIS": (mesh, mesh, None),
        "grid natural, V 6 by 6": (grid, grid, sp.csc_matrix(V)),
        "dense, full triangle, V upper only": (dense, lower_ones, sp.csc_matrix(np.triu(V))),
        "dense, full triangle, upper form, V": (sp.csc_matrix(dense.T), sp.csc_matrix(lower_ones.T),
                                                 sp.csc_matrix(V[:3, :3])),
    }


OCTAVE_SCRIPT = """
addpath('{module_dir}');
in = load('{inputs}');
out = struct();
for k = 1:in.count
  R = in.(sprintf('R%d', k));  S = in.(sprintf('S%d', k));
  if in.(sprintf('hasV%d', k))
    V = in.(sprintf('V%d', k));
  else
    V = [];
  end
  out.(sprintf('Z%d', k)) = Pelkrand(R, S, V);
  out.(sprintf('R%d', k)) = R;
end
save('-v7', '{outputs}', '-struct', 'out');
"""


def test_results_are_the_octave_modules_bit_for_bit(tmp_path):
    module = pathlib.Path(MODULE_DIR) / "Pelkrand.mex"
    assert module.is_file(), f"no Pelkrand.mex in {MODULE_DIR}"
    octave = shutil.which("octave-cli")
    assert octave, "octave-cli is not on PATH"
    cases = _cases()
    variables = {"count": float(len(cases))}
    for k, (R, S, V) in enumerate(cases.values(), start=1):
        variables[f"R{k}"], variables[f"S{k}"] = R, S
        variables[f"hasV{k}"] = float(V is not None)
        if V is not None:
            variables[f"V{k}"] = V
    inputs, outputs = tmp_path / "in.mat", tmp_path / "out.mat"
    scipy.io.savemat(inputs, variables, do_compression=False)
    script = OCTAVE_SCRIPT.format(module_dir=pathlib.Path(MODULE_DIR).resolve(), inputs=inputs,
                                  outputs=outputs)
    subprocess.run([octave, "--no-gui", "--norc", "--quiet", "--no-history", "--no-window-system",
                    "--eval", script], check=True, timeout=300)
    back = scipy.io.loadmat(outputs)
    for k, (name, (R, S, V)) in enumerate(cases.items(), start=1):
        echoed = sp.csc_matrix(back[f"R{k}"])
        np.testing.assert_array_equal(echoed.indices, R.indices, err_msg=name)
        np.testing.assert_array_equal(bits(echoed.data), bits(R.data), err_msg=name)
        Z = pelkrand.takahashi(R, S, V)
        octave_result = sp.csc_matrix(back[f"Z{k}"])
        assert octave_result.nnz == Z.nnz, name
        assert_same_bits(Z, octave_result)
    negative_zeros = bits(pelkrand.takahashi(*cases["dense, full triangle, V upper only"]).data)
    assert np.count_nonzero(negative_zeros == bits(-0.0)) > 0  # -0.0 went through too
