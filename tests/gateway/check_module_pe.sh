#!/usr/bin/env bash
# Checks the Windows module's export and import tables: mexFunction is its only
# export; it imports libmx.dll and libmex.dll, binds the sparse accessors at
# version 7.3, and otherwise imports only the system's DLLs and C runtime, so that
# no MinGW runtime (libstdc++, libgcc, winpthreads) has to be found beside it.
#
# Usage: check_module_pe.sh OBJDUMP MODULE   (OBJDUMP: the toolchain's, e.g.
# x86_64-w64-mingw32-objdump)
set -euo pipefail

objdump=$1
module=$2
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

tables=$("$objdump" -p "$module")
grep -q 'file format pei-x86-64' <<<"$tables" || fail "not a 64-bit PE file"

# The export table's name list: rows "[   0] mexFunction" after "[Ordinal/Name Pointer] Table".
exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
               on && /^\t\[ *[0-9]+\] / { print $NF; next }
               on { on = 0 }' <<<"$tables")
[ "$exports" = mexFunction ] || fail "exports are [$(tr '\n' ' ' <<<"$exports")], not [mexFunction]"

dlls=$(sed -n 's/^\tDLL Name: //p' <<<"$tables")
for lib in libmx.dll libmex.dll; do
    grep -qx "$lib" <<<"$dlls" || fail "imports nothing from $lib"
done
while read -r lib; do
    [ -z "$lib" ] && continue
    shopt -s nocasematch
    case $lib in
        libmx.dll | libmex.dll | kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
        *) fail "unexpected import of $lib" ;;
    esac
    shopt -u nocasematch
done <<<"$dlls"

# Each DLL's imports by name: "\t<hint>\t<name>" lines below its "DLL Name:".
imported_from() {
    awk -v dll="$1" '/^\tDLL Name: / { on = ($3 == dll); next }
                     on && /^\t[0-9a-f]+\t/ { print $NF; next }
                     /^$/ { on = 0 }' <<<"$tables"
}
platform=$( (imported_from libmx.dll; imported_from libmex.dll) | sort)
expected=$(printf '%s\n' mexErrMsgTxt mxCreateSparse_730 mxGetIr_730 mxGetJc_730 mxGetM mxGetN \
                         mxGetNumberOfElements mxGetPr mxIsComplex mxIsDouble mxIsEmpty mxIsSparse | sort)
[ "$platform" = "$expected" ] ||
    fail "platform imports are [$(tr '\n' ' ' <<<"$platform")], not the twelve of the 7.3 interface"

if [ $failures -ne 0 ]; then
    echo "$module: $failures check(s) failed"
    exit 1
fi
echo "$module: exports mexFunction only; imports from $(tr '\n' ' ' <<<"$dlls")"
