/*
 * Routes the global operator new and operator delete through malloc and free, counting requests
 * below a size threshold and refusing the rest. A refusal becomes std::bad_alloc in the throwing
 * forms and null in the nothrow ones. The count and the threshold are plain globals shared by the
 * whole program.
 */
#include "alloc/alloc_probe.h"

#include <cstdlib>
#include <new>

namespace {

long g_count = 0;
size_t g_refuse_from = static_cast<size_t>(-1);

// Out of line, so that the compiler does not pair a new-expression with free.
__attribute__((noinline)) void* Allocate(size_t size) {
    // A refused request is not counted: with a threshold of 1000, 999 bytes pass and 1000 do not.
    if (size >= g_refuse_from) return nullptr;
    ++g_count;
    // malloc(0) may return null, which would look like a refusal, so an empty request takes one
    // byte.
    return std::malloc(size == 0 ? 1 : size);
}

__attribute__((noinline)) void Release(void* p) { std::free(p); }

}  // namespace

namespace tavlo::test {

long AllocationCount() { return g_count; }

bool AllocationProbeActive() {
    const long before = g_count;
    ::operator delete(::operator new(4));  // a call, not a new-expression, so it is not elided
    // The count moves only if the call above reached the replacement in this program.
    return g_count != before;
}

RefuseAllocations::RefuseAllocations(size_t bytes) { g_refuse_from = bytes; }
RefuseAllocations::~RefuseAllocations() { g_refuse_from = static_cast<size_t>(-1); }

}  // namespace tavlo::test

__attribute__((noinline)) void* operator new(size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new[](size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
__attribute__((noinline)) void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
__attribute__((noinline)) void operator delete(void* p) noexcept { Release(p); }
__attribute__((noinline)) void operator delete[](void* p) noexcept { Release(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { Release(p); }
__attribute__((noinline)) void operator delete[](void* p, size_t) noexcept { Release(p); }
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
__attribute__((noinline)) void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }
