// Large arrays that the passes write once and free whole: on Linux they are
// offered transparent huge pages, which cut the page faults of their first writes
// and the cost of giving them back some 500-fold. Elsewhere nothing happens.
#pragma once

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace pelkrand {

// A hint only, for the whole 2 MiB pages inside bytes … bytes + size; call it
// before the first write.
inline void offerHugePages(const void* bytes, std::uint64_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    const auto at = reinterpret_cast<std::uintptr_t>(bytes);
    const std::uintptr_t begin = (at + kHugePage - 1) / kHugePage * kHugePage;
    const std::uintptr_t end = (at + static_cast<std::uintptr_t>(size)) / kHugePage * kHugePage;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)bytes;
    (void)size;
#endif
}

}  // namespace pelkrand
