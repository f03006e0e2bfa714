// Included first by every kernel source: products are rounded before they are
// added, never contracted into a fused multiply-add. The builds also pass each
// compiler's flag (-ffp-contract=off, /fp:precise); GCC honours only the flag.
#pragma once

#if defined(_MSC_VER) && !defined(__clang__)
#pragma float_control(precise, on)
#pragma fp_contract(off)
#elif defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif
