// The test host's platform layer on Linux and other POSIX systems, built by GCC or
// Clang: dlopen, mmap.
#include "host_platform.h"

#include <dlfcn.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string>

namespace host {
namespace platform {

void* loadEntry(const char* path, const char* name) {
    // RTLD_NOW makes an unresolved symbol fail here, with dlerror's text, instead of in the middle
    // of a test's call. The handle is never closed, so the returned entry stays valid.
    void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    void* entry = dlsym(module, name);
    if (entry == nullptr) throw std::runtime_error(std::string("dlsym: ") + dlerror());
    return entry;
}

GuardedPages mapGuardedPages() {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* memory =
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) throw std::runtime_error("mmap failed");
    char* base = static_cast<char*>(memory);
    // With 4096-byte pages, offsets 0 to 4095 stay usable and touching offset 4096 faults, so data
    // placed to end at base + page catches an overrun of one byte.
    if (mprotect(base + page, page, PROT_NONE) != 0) {
        munmap(base, 2 * page);
        throw std::runtime_error("mprotect failed");
    }
    return {base, page};
}

void unmapGuardedPages(const GuardedPages& pages) {
    munmap(pages.base, 2 * pages.pageSize);
}

std::size_t heldSize(void* block) {
    return malloc_usable_size(block);
}

// Inlined, the array would join the caller's own frame and miss the stack below it.
__attribute__((noinline)) void scrubStack() {
    char area[64 * 1024];
    std::memset(area, 0, sizeof area);
    // Makes the compiler assume the array is read; otherwise it could drop the memset as a dead
    // store.
    asm volatile("" : : "r"(area) : "memory");
}

}  // namespace platform
}  // namespace host
