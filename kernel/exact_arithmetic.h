// Included first by every kernel source: products are rounded before they are
// added, never contracted into a fused multiply-add, whatever flags the host's
// build tool passes (GCC contracts in GNU mode, the default of mkoctfile, mex, R
// and pip, wherever the processor has FMA: always on ARM64, with -mfma or
// -march=native on x86-64). Each compiler's own pragma says so:
//   GCC    optimize("fp-contract=off"): every function defined after it, the
//          intrinsics inlined into it included, as -ffp-contract=off would;
//   Clang  STDC FP_CONTRACT OFF, which holds under its default -ffp-contract=on
//          (an explicit -ffp-contract=fast overrides every pragma in Clang);
//   MSVC   fp_contract(off), which Visual C++ 2019 turns on by default.
// A pragma governs only the code after it: a standard header read earlier would
// leave its templates free to contract, so this header must come first.
#pragma once

#if defined(_GLIBCXX_RELEASE) || defined(_LIBCPP_VERSION) || defined(_MSVC_STL_VERSION)
#error "exact_arithmetic.h must be included before any standard header"
#endif
#if defined(__FAST_MATH__)
#error "the kernel needs IEEE arithmetic: build it without -ffast-math"
#endif

#if defined(_MSC_VER) && !defined(__clang__)
#pragma float_control(precise, on)
#pragma fp_contract(off)
#elif defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif
