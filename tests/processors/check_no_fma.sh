#!/usr/bin/env bash
# Fails when the kernel's machine code holds a fused multiply-add: the products
# must be rounded before they are added. Also fails when the disassembly shows
# no multiplication at all, so that an empty or unreadable library cannot pass.
#
# Usage: check_no_fma.sh OBJDUMP LIBRARY
set -euo pipefail
objdump=$1
library=$2
code=$("$objdump" -d --no-show-raw-insn "$library")
# x86: vfmadd…, vfmsub…, vfnmadd…, vfnmsub… (FMA3 and FMA4); ARM64: fmadd, fmsub,
# fnmadd, fnmsub (scalar), fmla, fmls (vector), bfmla…
fused=$(grep -Ei $'[\t ](v?f(n)?m(add|sub)[a-z0-9]*|fmla|fmls|bfml[a-z]*)[\t ]' <<<"$code" || true)
if [ -n "$fused" ]; then
    echo "FAIL: fused multiply-add in $library:"
    head -20 <<<"$fused"
    exit 1
fi
products=$(grep -Eci $'[\t ](v?mul[sp]d|fmul)[\t ]' <<<"$code" || true)
if [ "$products" -eq 0 ]; then
    echo "FAIL: no multiplication found in the disassembly of $library"
    exit 1
fi
echo "$library: $products multiplications, no fused multiply-add"
