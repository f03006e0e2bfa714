# The native compiler, with every test run under qemu-x86_64 on a processor model
# with AVX but without AVX2 or FMA (Sandy Bridge), where the kernel must take its AVX
# lanes: they need nothing more. The lanes test requires them. (x2apic and
# tsc-deadline, which qemu's TCG lacks, are left out of the model to keep it quiet.)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-x86_64 -cpu SandyBridge,-x2apic,-tsc-deadline)
set(PELKRAND_EXPECTED_LANES avx)
