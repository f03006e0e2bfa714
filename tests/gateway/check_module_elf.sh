#!/usr/bin/env bash
# Checks the built module's dynamic section and dynamic symbol table: mexFunction,
# under version MEX, is its only export; it binds the sparse accessors at version
# 7.3; it needs libmx.so and libmex.so by soname and otherwise only the C and C++
# runtimes; it carries no library search path.
#
# Usage: check_module_elf.sh MODULE [EXTRA_RUNTIME ...]
#   EXTRA_RUNTIME: further sonames allowed in NEEDED, as glob patterns (a
#   sanitizer runtime, say: 'libasan.so.*').
set -euo pipefail

module=$1
shift
allowed=(libmx.so libmex.so libstdc++.so.6 libm.so.6 libgcc_s.so.1 libc.so.6 "$@")
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

dynamic=$(readelf -d -W "$module")
symbols=$(readelf --dyn-syms -W "$module")
versions=$(readelf -V -W "$module")

# NEEDED: both platform libraries, nothing outside the allowed runtimes.
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dynamic")
for lib in libmx.so libmex.so; do
    grep -qx "$lib" <<<"$needed" || fail "NEEDED lacks $lib"
done
while read -r lib; do
    [ -z "$lib" ] && continue
    ok=0
    for a in "${allowed[@]}"; do [[ $lib == $a ]] && ok=1; done
    [ $ok -eq 1 ] || fail "unexpected NEEDED entry $lib"
done <<<"$needed"

if grep -Eq '\((RPATH|RUNPATH)\)' <<<"$dynamic"; then
    fail "library search path recorded: $(grep -E '\((RPATH|RUNPATH)\)' <<<"$dynamic")"
fi

# Version definitions: the file's base entry and MEX. The linker lists each node as
# an ABS symbol of that name in .dynsym; those are no exports of the module.
nodes=$(sed -n 's/.*Flags: [^ ]*  *Index: [0-9]*  *Cnt: [0-9]*  *Name: \([^ ]*\).*/\1/p' <<<"$versions")
grep -qx MEX <<<"$nodes" || fail "no version node MEX"

# Table rows: Num: Value Size Type Bind Vis Ndx Name. Section symbols (ARM64
# linkers list .init and .data) name no export.
defined=$(awk '$1 ~ /^[0-9]+:$/ && $7 != "UND" && $4 != "SECTION" { print $7, $8 }' <<<"$symbols")
exports=$(while read -r ndx name; do
    [ -z "$name" ] && continue
    if [ "$ndx" = ABS ] && grep -qx "$name" <<<"$nodes"; then continue; fi
    echo "$name"
done <<<"$defined")
[ "$exports" = "mexFunction@@MEX" ] || fail "defined dynamic symbols are [$exports], not [mexFunction@@MEX]"

undefined=$(awk '$1 ~ /^[0-9]+:$/ && $7 == "UND" { print $8 }' <<<"$symbols")
for name in mxGetIr_730 mxGetJc_730 mxCreateSparse_730 mexErrMsgTxt mxIsSparse mxIsComplex \
            mxIsDouble mxIsEmpty mxGetNumberOfElements mxGetM mxGetN mxGetPr; do
    grep -qx "$name" <<<"$undefined" || fail "no undefined reference to $name"
done
for name in mxGetIr mxGetJc mxCreateSparse; do
    grep -qx "$name" <<<"$undefined" && fail "binds the unversioned $name"
done
strays=$(grep -E '^mx|^mex' <<<"$undefined" |
         grep -vxE 'mxGetIr_730|mxGetJc_730|mxCreateSparse_730|mexErrMsgTxt|mxIsSparse|mxIsComplex|mxIsDouble|mxIsEmpty|mxGetNumberOfElements|mxGetM|mxGetN|mxGetPr' || true)
[ -z "$strays" ] || fail "platform functions beyond the twelve: $strays"

if [ $failures -ne 0 ]; then
    echo "$module: $failures check(s) failed"
    exit 1
fi
echo "$module: exports mexFunction@@MEX only; NEEDED: $(tr '\n' ' ' <<<"$needed")"
