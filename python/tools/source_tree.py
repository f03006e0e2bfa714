#!/usr/bin/env python3
"""What the build takes from the Pelkrand source tree around this folder.

    source_tree.py version   the version, from toolbox/pelkrand_version.m
    source_tree.py kernel    the kernel's folder, then every kernel/*.cpp
    source_tree.py frontend  the front-end layer's folder, then every frontend/*.cpp

The tree is the one holding this folder, or the one named by PELKRAND_SOURCE_DIR
(for a build from a copy of python/ alone). Every kernel and layer source guards
itself, so compiling every one found is always right as either is split.
"""
import os
import pathlib
import re
import sys


def source_root() -> pathlib.Path:
    named = os.environ.get("PELKRAND_SOURCE_DIR")
    root = pathlib.Path(named) if named else pathlib.Path(__file__).resolve().parents[2]
    root = root.resolve()
    if not (root / "kernel" / "selected_inverse.h").is_file():
        sys.exit(f"no kernel/selected_inverse.h in {root}: build python/ inside the Pelkrand "
                 "source tree, or name the tree in PELKRAND_SOURCE_DIR")
    return root


def main() -> None:
    root = source_root()
    if sys.argv[1:] == ["version"]:
        text = (root / "toolbox" / "pelkrand_version.m").read_text()
        found = re.search(r"^v = '([0-9][0-9.]*)';$", text, re.MULTILINE)
        if not found:
            sys.exit("no version line (v = 'x.y.z';) in toolbox/pelkrand_version.m")
        print(found.group(1))
    elif sys.argv[1:] in (["kernel"], ["frontend"]):
        folder = root / sys.argv[1]
        sources = sorted(folder.glob("*.cpp"))
        if not sources:
            sys.exit(f"no sources in {folder}")
        print(folder)
        print("\n".join(str(s) for s in sources))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
