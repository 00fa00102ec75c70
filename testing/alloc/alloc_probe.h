// The allocation probe: a program that links it has operator new and
// operator delete replaced by ones that count allocations and can be told
// to refuse those of at least a given size, to show what the library does
// when memory runs out and that a path allocates nothing. Only the
// allocation tests link it, so that no other test runs on it.
//
// The replacement and its helpers live in an unnamed namespace, whose
// frames the fault injection of the same program passes over as it does
// its own.
#ifndef TAVLO_TESTING_ALLOC_ALLOC_PROBE_H
#define TAVLO_TESTING_ALLOC_ALLOC_PROBE_H

#include <cstddef>

namespace tavlo::test {

// Allocations through operator new so far.
long AllocationCount();

// False when a tool (valgrind) has replaced operator new with its own.
bool AllocationProbeActive();

// Refuses allocations of at least `bytes` while it lives.
class RefuseAllocations {
  public:
    explicit RefuseAllocations(size_t bytes);
    ~RefuseAllocations();
    RefuseAllocations(const RefuseAllocations&) = delete;
    RefuseAllocations& operator=(const RefuseAllocations&) = delete;
};

}  // namespace tavlo::test

#endif  // TAVLO_TESTING_ALLOC_ALLOC_PROBE_H
