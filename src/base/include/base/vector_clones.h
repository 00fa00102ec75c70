// TAVLO_VECTOR_CLONES on a function with wide loops: on x86-64 Linux with GCC
// it is also built for AVX2 and the processor picks at load time. The same
// operations on wider registers give the same results. Elsewhere one build
// for the target's baseline. Not under ThreadSanitizer: the clones' resolvers
// run at load time, before its runtime is set up, and the program dies
// before main.
#ifndef TAVLO_BASE_VECTOR_CLONES_H
#define TAVLO_BASE_VECTOR_CLONES_H

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define TAVLO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TAVLO_VECTOR_CLONES
#endif

#endif  // TAVLO_BASE_VECTOR_CLONES_H
