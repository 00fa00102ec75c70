#include "handle_registry.h"

#include <atomic>

namespace tavlo::compose::c_api {

uintptr_t NextHandleKey() {
    // Steps of 16 keep keys looking like aligned addresses in a debugger; 0 is never one.
    static std::atomic<uintptr_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed) << 4;
}

}  // namespace tavlo::compose::c_api
