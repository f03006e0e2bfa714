# Compiler options by compiler, chosen once for every target of the project:
#   PELKRAND_WARNINGS         the warnings every target builds with
#   PELKRAND_STRICT_WARNINGS  those and the conversion warnings (kernel, gateway, stand-ins)
#   PELKRAND_NO_CONTRACTION   no contraction of a*b + c into a fused multiply-add
#   PELKRAND_OPTIMISE         the kernel's optimisation level
# The kernel's sources also turn contraction off by pragma (exact_arithmetic.h):
# the flag is a second guard for GCC and Clang. Visual C++ 2019 contracts under
# /fp:precise (fp_contract is on by default before Visual Studio 2022 17.0), so
# there the kernel's pragma fp_contract(off) is what holds.
if(MSVC)
  set(PELKRAND_WARNINGS /W4)
  set(PELKRAND_STRICT_WARNINGS /W4)
  set(PELKRAND_NO_CONTRACTION /fp:precise)
  set(PELKRAND_OPTIMISE /O2)
  # A host error may unwind through the module's extern "C" calls (mexErrMsgTxt,
  # mxCreateSparse): /EHs, since /EHsc would let the compiler assume that they
  # never throw and drop the destructors around them.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:/EHs> $<$<COMPILE_LANGUAGE:CXX>:/EHc->)
else()
  # GCC and Clang, MinGW-w64 included, assume that an extern "C" function may throw.
  set(PELKRAND_WARNINGS -Wall -Wextra -Wpedantic)
  set(PELKRAND_STRICT_WARNINGS ${PELKRAND_WARNINGS} -Wconversion)
  set(PELKRAND_NO_CONTRACTION -ffp-contract=off)
  set(PELKRAND_OPTIMISE -O3)
endif()
