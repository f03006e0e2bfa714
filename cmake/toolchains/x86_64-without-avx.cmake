# The native compiler, with every test run under qemu-x86_64 on a processor model
# without AVX (Nehalem: SSE4.2 at most), so that the kernel takes its SSE2 lanes the
# way it does on such a machine: by asking the processor. The lanes test requires them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-x86_64 -cpu Nehalem)
set(PELKRAND_EXPECTED_LANES sse2)
