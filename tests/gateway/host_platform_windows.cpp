// The test host's platform layer on Windows: LoadLibrary, VirtualAlloc.
//
// A DLL keeps its own operator new: the module links its C++ runtime statically,
// so the host's replaced operator new, which counts and fails allocations, never
// sees the module's. Every operator new of the module ends in the C runtime's
// malloc, though, which the module imports. The loader points the module's
// imported malloc, calloc, realloc and free at functions that allocate through the
// host's operator new and delete: the host then counts, limits and fails the
// module's allocations as it does where the module binds the host's operator new.
#include "host_platform.h"

#include <windows.h>
#include <malloc.h>

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

namespace host {
namespace platform {
namespace {

// std::bad_alloc becomes the C heap's null; the host's injected std::length_error
// and std::runtime_error pass on through the module's operator new, as they leave
// the host's operator new elsewhere.
void* hostMalloc(std::size_t size) {
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void hostFree(void* block) {
    ::operator delete(block);
}

void* hostCalloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > static_cast<std::size_t>(-1) / size) return nullptr;
    void* block = hostMalloc(count * size);
    if (block != nullptr) std::memset(block, 0, count * size);
    return block;
}

void* hostRealloc(void* block, std::size_t size) {
    if (block == nullptr) return hostMalloc(size);
    void* moved = hostMalloc(size);
    if (moved == nullptr) return nullptr;
    const std::size_t held = heldSize(block);
    std::memcpy(moved, block, held < size ? held : size);
    hostFree(block);
    return moved;
}

struct Replacement {
    const char* name;
    void* function;
};

const Replacement kHeapFunctions[] = {
    {"malloc", reinterpret_cast<void*>(&hostMalloc)},
    {"calloc", reinterpret_cast<void*>(&hostCalloc)},
    {"realloc", reinterpret_cast<void*>(&hostRealloc)},
    {"free", reinterpret_cast<void*>(&hostFree)},
};

bool isCRuntime(const char* dll) {
    return _stricmp(dll, "msvcrt.dll") == 0 || _stricmp(dll, "ucrtbase.dll") == 0 ||
           _strnicmp(dll, "api-ms-win-crt-heap-", 20) == 0;
}

// Rewrites the module's import address table: each C heap function it imports by
// name from the C runtime now calls the host's replacement. Returns how many.
int routeHeapToHost(HMODULE module) {
    auto* image = reinterpret_cast<unsigned char*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return 0;
    int routed = 0;
    const auto* dll =
        reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image + directory.VirtualAddress);
    for (; dll->Name != 0; ++dll) {
        if (!isCRuntime(reinterpret_cast<const char*>(image + dll->Name))) continue;
        auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(image + dll->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(image + dll->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* import = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(
                image + names->u1.AddressOfData);
            for (const Replacement& r : kHeapFunctions) {
                if (std::strcmp(reinterpret_cast<const char*>(import->Name), r.name) != 0) continue;
                DWORD protection = 0;
                if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function,
                                    PAGE_READWRITE, &protection))
                    throw std::runtime_error("VirtualProtect failed on the import table");
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(r.function);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection,
                               &protection);
                ++routed;
            }
        }
    }
    return routed;
}

std::string lastError(const char* what) {
    return std::string(what) + " failed with error " + std::to_string(GetLastError());
}

}  // namespace

void* loadEntry(const char* path, const char* name) {
    std::string windowsPath = path;  // CMake writes the path with forward slashes
    for (char& c : windowsPath) {
        if (c == '/') c = '\\';
    }
    HMODULE module = LoadLibraryA(windowsPath.c_str());
    if (module == nullptr) throw std::runtime_error(lastError("LoadLibrary"));
    FARPROC entry = GetProcAddress(module, name);
    if (entry == nullptr) throw std::runtime_error(lastError("GetProcAddress"));
    if (routeHeapToHost(module) == 0)
        throw std::runtime_error("the module imports no C heap function to count");
    return reinterpret_cast<void*>(entry);
}

GuardedPages mapGuardedPages() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const std::size_t page = info.dwPageSize;
    void* memory = VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (memory == nullptr) throw std::runtime_error(lastError("VirtualAlloc"));
    char* base = static_cast<char*>(memory);
    DWORD previous = 0;
    if (!VirtualProtect(base + page, page, PAGE_NOACCESS, &previous)) {
        VirtualFree(memory, 0, MEM_RELEASE);
        throw std::runtime_error(lastError("VirtualProtect"));
    }
    return {base, page};
}

void unmapGuardedPages(const GuardedPages& pages) {
    VirtualFree(pages.base, 0, MEM_RELEASE);
}

std::size_t heldSize(void* block) {
    return _msize(block);
}

// No leak checker scans the stack on Windows.
void scrubStack() {}

}  // namespace platform
}  // namespace host
