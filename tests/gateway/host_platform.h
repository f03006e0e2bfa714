// What the test host needs of the operating system: loading the module and finding
// its entry point, pages that end a test when read, the size a heap block holds,
// and the stack scrub for the leak checker. host_platform_posix.cpp and
// host_platform_windows.cpp implement it; the host itself is the same everywhere.
#pragma once

#include <cstddef>

namespace host {
namespace platform {

// Loads the module at path once and returns its export `name`; throws
// std::runtime_error when either fails. On Windows the module's C heap calls are
// routed to the host's operator new and delete (see host_platform_windows.cpp).
void* loadEntry(const char* path, const char* name);

// Two adjacent pages, the first readable and writable, the second inaccessible;
// their base and the size of one page. Throws std::runtime_error on failure.
struct GuardedPages {
    char* base;
    std::size_t pageSize;
};
GuardedPages mapGuardedPages();
void unmapGuardedPages(const GuardedPages& pages);

// The bytes the C heap's block holds, at least the size that was asked for.
std::size_t heldSize(void* block);

// Overwrites the stack below the caller, where the called module's frames lay, so
// that a stale pointer there cannot keep a leak checker from reporting a block that
// a long jump abandoned.
void scrubStack();

}  // namespace platform
}  // namespace host
